#pragma once
// Whether a process is still alive, as the tests of child processes need to know.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

inline char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// Orphans go to pid 1, which in a container may never reap them: a zombie counts as dead.
inline bool is_dead(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char s = proc_state(pid);
  return s == 'Z' || s == 'X' || s == '\0';
}

inline bool dies_soon(pid_t pid) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (is_dead(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

inline bool reaped(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace testing_support
