#pragma once
// Whether a process is still alive (or still there at all), as the tests of child
// processes need to know.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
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

// A process's start time (clock ticks after boot), or nothing when the pid has no
// process, not even a zombie.
inline std::optional<unsigned long long> start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // The start time is the 22nd field; the 3rd (the state) is the first after the name.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  return std::stoull(field);
}

// A child seen alive, told apart from a later process that gets the same pid (pids are
// reused fast when many node children come and go) by its start time. Its command line
// would not do: a zombie's reads empty.
class SeenProcess {
 public:
  explicit SeenProcess(pid_t pid) : pid_(pid), started_(pid > 0 ? start_time(pid) : std::nullopt) {}
  // False when the process was gone before it was seen.
  bool seen() const { return started_.has_value(); }
  // Reaped: neither the process nor its zombie is left.
  bool gone() const { return start_time(pid_) != started_; }

 private:
  pid_t pid_;
  std::optional<unsigned long long> started_;
};

inline bool reaped(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace testing_support
