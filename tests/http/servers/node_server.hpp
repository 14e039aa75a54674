/*
 * The constructor blocks through the whole startup: it wires two pipes to the child, spawns it and
 * reads its stdout until a line is complete, then parses the port from it. Afterwards the object
 * holds just the pid and the write end of the child's stdin, which stop() releases.
 */
#pragma once
// tests/http/servers/server.mjs as a child process: started with its arguments, ready
// once it printed its port, gone with this object. The child also exits by itself when
// its stdin closes, so it does not outlive a test process that crashed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

extern char** environ;

namespace http_test {

inline std::string test_file(const std::string& relative) { return std::string(ZARVO_HTTP_TEST_DIR) + "/" + relative; }

class NodeServer {
 public:
  explicit NodeServer(std::vector<std::string> args = {}) {
    std::vector<std::string> argv_text{testing_support::node_binary(), test_file("servers/server.mjs")};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must not change or go away before the spawn.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps these ends out of other spawned programs, where a copy of in[1] would
    // hold the child's stdin open; adddup2 clears the flag on the child's copies.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start node");
    }

    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      char buf[256];
      // The 20 s limit applies to each wait, not to the whole startup; a timeout, error or end of
      // output leaves the loop.
      ssize_t n = ::poll(&p, 1, 20000) == 1 ? ::read(out[0], buf, sizeof buf) : -1;
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!line.starts_with("listening ")) {
      // A throwing constructor skips the destructor, so the child is killed and reaped here.
      stop();
      throw std::runtime_error("node server did not start: " + line);
    }
    // "listening 8080\n" gives 8080: the prefix is 10 characters, and stoi stops at the newline.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
  }

  ~NodeServer() { stop(); }
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace http_test
