#include "mcpkit/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
// glibc 2.36 declares these without extern "C" linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "rt/os_error.hpp"

extern char** environ;

namespace mcpkit {
namespace {

namespace asio = boost::asio;
using Spawned = rt::Result<std::unique_ptr<ChildProcess>, SpawnError>;

SpawnError spawn_error(int code) { return SpawnError{code, rt::os_error_text(code)}; }

// A writer to a child that has gone away must get EPIPE, not kill the whole application.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec and above 2, so the dup2 onto 0/1 in the child
// can never clobber the other end even when the parent runs with a standard fd closed.
rt::Result<std::pair<Fd, Fd>, SpawnError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return rt::err(spawn_error(errno));
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return rt::err(spawn_error(errno));
    end = Fd(moved);
  }
  return std::pair<Fd, Fd>(std::move(ends[0]), std::move(ends[1]));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The parent's environment, in its order, with the overrides put in place of the keys
// they name and the remaining ones appended.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  std::set<std::string_view> used;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      auto it = overrides.find(std::string(entry.substr(0, eq)));
      if (it != overrides.end()) {
        if (used.insert(it->first).second) env.push_back(it->first + "=" + it->second);
        continue;
      }
    }
    env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides)
    if (!used.count(key)) env.push_back(key + "=" + value);
  return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view key) {
  for (const auto& entry : env)
    if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=')
      return entry.substr(key.size() + 1);
  return std::nullopt;
}

// execvp's search, done here because posix_spawnp would search the parent's PATH, not
// the one the child is given. A file that exists but may not be executed is remembered,
// so "Permission denied" wins over "No such file" when nothing better turns up.
rt::Result<std::string, SpawnError> resolve_program(const std::string& program, const std::string& path) {
  if (program.empty()) return rt::err(spawn_error(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  int failure = ENOENT;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (failure == ENOENT) failure = errno;
      }
    } else if (errno == EACCES && failure == ENOENT) {
      failure = EACCES;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return rt::err(spawn_error(failure));
}

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { ::posix_spawn_file_actions_init(&value); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { ::posix_spawnattr_init(&value); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&value); }
};

void reap_blocking(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool ExitStatus::exited() const { return !lost && WIFEXITED(raw); }
int ExitStatus::exit_code() const { return WEXITSTATUS(raw); }
bool ExitStatus::signaled() const { return !lost && WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WTERMSIG(raw); }

std::string ExitStatus::describe() const {
  if (exited()) return "exited with code " + std::to_string(exit_code());
  if (signaled()) {
    const char* abbrev = ::sigabbrev_np(signal());
    return abbrev ? "killed by SIG" + std::string(abbrev) : "killed by signal " + std::to_string(signal());
  }
  return "status unknown (reaped elsewhere)";
}

Spawned ChildProcess::spawn(const Executor& executor, const ProcessSpec& launch) {
  ignore_sigpipe_once();

  if (has_nul(launch.program)) return rt::err(spawn_error(EINVAL));
  for (const auto& a : launch.args)
    if (has_nul(a)) return rt::err(spawn_error(EINVAL));
  for (const auto& [key, value] : launch.env_overrides)
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value))
      return rt::err(spawn_error(EINVAL));

  std::vector<std::string> env = child_environment(launch.env_overrides);
  // glibc's execvp falls back to this when PATH is unset.
  auto resolved = resolve_program(launch.program, env_value(env, "PATH").value_or("/bin:/usr/bin"));
  if (!resolved) return rt::err(std::move(resolved).error());

  auto in = make_pipe();
  if (!in) return rt::err(std::move(in).error());
  auto out = make_pipe();
  if (!out) return rt::err(std::move(out).error());
  auto& [in_read, in_write] = *in;
  auto& [out_read, out_write] = *out;

  FileActions actions;
  SpawnAttr attr;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // A thread of ours may block signals; the child must still be stoppable by SIGTERM.
  sigemptyset(&mask);
  int rc = ::posix_spawn_file_actions_adddup2(&actions.value, in_read.get(), 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions.value, out_write.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                     POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr.value, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr.value, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr.value, &mask);
  if (rc != 0) return rt::err(spawn_error(rc));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, resolved->c_str(), &actions.value, &attr.value, argv.data(), envp.data());
  if (rc != 0) return rt::err(spawn_error(rc));
  in_read.reset();
  out_write.reset();

  // The child is not reaped yet, so the pid still names it even if it already exited.
  int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    int e = errno;
    ::kill(-pid, SIGKILL);
    reap_blocking(pid);
    return rt::err(spawn_error(e));
  }
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(executor, pid, pidfd, in_write.release(), out_read.release(), launch));
}

ChildProcess::ChildProcess(const Executor& executor, pid_t pid, int pidfd, int stdin_fd, int stdout_fd,
                           const ProcessSpec& launch)
    : pid_(pid),
      program_(launch.program),
      pidfd_(executor, pidfd),
      stdin_(executor, stdin_fd),
      stdout_(executor, stdout_fd),
      stdin_grace_(launch.stdin_grace),
      term_grace_(launch.term_grace) {}

ChildProcess::~ChildProcess() {
  if (status_) return;
  ::kill(-pid_, SIGKILL);
  // SIGKILL cannot be caught, but a process in uninterruptible sleep takes its time; do
  // not let a destructor hang on it forever.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + 5s;
  pollfd p{pidfd_.native_handle(), POLLIN, 0};
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    if (::poll(&p, 1, static_cast<int>(left)) >= 0 || errno != EINTR) break;
  }
  int status;
  while (::waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
  }
}

void ChildProcess::close_stdin() {
  boost::system::error_code ignored;
  stdin_.close(ignored);
}

void ChildProcess::close_stdout() {
  boost::system::error_code ignored;
  stdout_.close(ignored);
}

bool ChildProcess::signal_group(int sig) {
  if (status_) return false;
  return ::kill(-pid_, sig) == 0;
}

void ChildProcess::observe_exit() {
  if (status_) return;
  // The leader is a zombie until reaped, which keeps its pid and group id from being
  // reused: the last moment to take down grandchildren left in the group.
  ::kill(-pid_, SIGKILL);
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_)
    status_ = ExitStatus{raw, false};
  else if (r < 0)
    status_ = ExitStatus{0, true};
  // r == 0: not waitable yet; the caller waits on the pidfd again.
}

asio::awaitable<ExitStatus> ChildProcess::wait() {
  while (!status_) {
    auto [ec] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
    if (status_) break;  // another waiter reaped it first
    if (ec) throw boost::system::system_error(ec);
    observe_exit();
  }
  co_return *status_;
}

asio::awaitable<bool> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  if (status_) co_return true;
  asio::steady_timer timer(pidfd_.get_executor(), limit);
  auto exited = wait();
  auto expired = timer.async_wait(asio::use_awaitable);
  co_await (std::move(exited) || std::move(expired));
  co_return status_.has_value();
}

asio::awaitable<ExitStatus> ChildProcess::shutdown() {
  close_stdin();
  // Each co_await in a statement of its own (the awaiting rule in rt/runtime.hpp).
  bool gone = co_await wait_for(stdin_grace_);
  if (!gone) {
    signal_group(SIGTERM);
    gone = co_await wait_for(term_grace_);
  }
  if (!gone) signal_group(SIGKILL);
  ExitStatus status = co_await wait();
  co_return status;
}

}  // namespace mcpkit
