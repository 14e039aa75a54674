#pragma once
// A child process with piped stdin and stdout, for MCP servers that speak over stdio.
// The child runs in a process group of its own, sees only fds 0-2, and is always
// reaped exactly once: by wait()/shutdown(), or by the destructor as a last resort.
// Exit is observed through a pidfd in the io loop, so there is no thread per child and
// no SIGCHLD handler. Not thread-safe: use one ChildProcess from one strand.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "rt/result.hpp"

namespace mcpkit {

struct ProcessSpec {
  // Looked up on the child's PATH when it holds no "/"; also the child's argv[0].
  std::string program;
  std::vector<std::string> args;
  // Applied on top of the parent's environment; a key given here replaces the parent's.
  std::map<std::string, std::string> env_overrides;
  // How long shutdown() waits after closing stdin, and again after SIGTERM.
  std::chrono::milliseconds stdin_grace{2000};
  std::chrono::milliseconds term_grace{2000};
};

struct SpawnError {
  int code = 0;         // the errno
  std::string message;  // e.g. "No such file or directory (os error 2)"
};

// What waitpid reported for the child.
struct ExitStatus {
  int raw = 0;
  // Someone else reaped the child (a stray waitpid(-1) in the process); raw means nothing.
  bool lost = false;

  bool exited() const;
  int exit_code() const;  // only when exited()
  bool signaled() const;
  int signal() const;     // only when signaled()
  // "exited with code 3", "killed by SIGKILL", "status unknown (reaped elsewhere)".
  std::string describe() const;
};

class ChildProcess {
 public:
  using Executor = boost::asio::any_io_executor;

  static rt::Result<std::unique_ptr<ChildProcess>, SpawnError> spawn(const Executor& executor,
                                                                      const ProcessSpec& launch);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // An unreaped child is killed with its whole group and reaped here, synchronously and
  // bounded (a child stuck in the kernel may be left behind).
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // As given, before the PATH lookup.
  const std::string& program() const { return program_; }
  // The parent's ends: write to the child's stdin, read the child's stdout.
  boost::asio::posix::stream_descriptor& stdin_pipe() { return stdin_; }
  boost::asio::posix::stream_descriptor& stdout_pipe() { return stdout_; }
  void close_stdin();
  void close_stdout();

  // Set once the child has been reaped.
  const std::optional<ExitStatus>& exit_status() const { return status_; }

  // Waits for the child to exit and reaps it. Honours asio cancellation; several
  // coroutines may wait at once.
  boost::asio::awaitable<ExitStatus> wait();

  // Closes stdin and waits stdin_grace; then SIGTERM to the group and waits term_grace;
  // then SIGKILL to the group. Idempotent; yields the exit status.
  boost::asio::awaitable<ExitStatus> shutdown();

  // Sends a signal to the child's process group while the child is not yet reaped (the
  // pid cannot have been reused then). False once reaped or when kill() fails.
  bool signal_group(int sig);

 private:
  ChildProcess(const Executor& executor, pid_t pid, int pidfd, int stdin_fd, int stdout_fd,
               const ProcessSpec& launch);
  // Called when the pidfd is readable: kills what is left of the group, then reaps.
  void observe_exit();
  // True when the child was reaped within the limit.
  boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit);

  pid_t pid_;
  std::string program_;
  boost::asio::posix::stream_descriptor pidfd_;
  boost::asio::posix::stream_descriptor stdin_;
  boost::asio::posix::stream_descriptor stdout_;
  std::chrono::milliseconds stdin_grace_;
  std::chrono::milliseconds term_grace_;
  std::optional<ExitStatus> status_;
};

}  // namespace mcpkit
