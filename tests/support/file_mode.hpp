#pragma once
// Permission bits of test files, and a umask set for one test.

#include <sys/stat.h>

#include <filesystem>

namespace testing_support {

// The permission bits of `p` (0 when it cannot be read).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  mode_t old;
};

}  // namespace testing_support
