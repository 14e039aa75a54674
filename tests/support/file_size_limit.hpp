#pragma once
// A file-size limit for one scope, with SIGXFSZ ignored meanwhile: a write beyond it fails
// with EFBIG. A real write failure on a file the writer made itself, where a planted link
// to a full device would not reach the writer.

#include <sys/resource.h>

#include <csignal>

namespace testing_support {

struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  rlimit old_limit{};
  void (*old_handler)(int) = nullptr;
};

}  // namespace testing_support
