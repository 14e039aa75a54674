#pragma once
// A connect held in its handshake by tests/fixtures/held_handshake.mjs: the test waits for
// the fixture's marker (the child holds the initialize request), acts, then lets the
// handshake finish by signalling the child.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace testing_support {

class HeldHandshake {
 public:
  // `marker` is a file path of its own for this one child.
  explicit HeldHandshake(std::filesystem::path marker) : marker_(std::move(marker)) {}

  // The environment the fixture needs.
  std::map<std::string, std::string> env() const { return {{"FIXTURE_HELD_MARKER", marker_.string()}}; }

  // The child's pid once it holds the initialize request; 0 when that did not happen
  // within 20 s (the test then fails rather than hangs).
  pid_t wait_held() {
    for (int i = 0; i < 2000 && !std::filesystem::exists(marker_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(marker_)) return 0;
    pid_ = static_cast<pid_t>(std::stol(read_text(marker_)));
    return pid_;
  }

  // The child answers initialize now.
  void release() const {
    if (pid_ > 0) ::kill(pid_, SIGUSR2);
  }

  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path marker_;
  pid_t pid_ = 0;
};

}  // namespace testing_support
