#pragma once
// FIFOs planted where the program expects a file. A reader that opens one without
// O_NONBLOCK waits for a writer for ever; these helpers turn that into a failed test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace testing_support {

inline void make_fifo(const std::filesystem::path& p) {
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + p.string());
}

inline bool is_fifo(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs `call` on a thread of its own; true when it came back within `limit`. A call
// still stuck then is set free by opening the FIFO at `fifo` for writing (which also
// ends a blocked read), so the test fails rather than hangs.
inline bool returns_promptly(const std::filesystem::path& fifo, const std::function<void()>& call,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::packaged_task<void()> task(call);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  const bool prompt = done.wait_for(limit) == std::future_status::ready;
  for (int i = 0; !prompt && i < 500 && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
       ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  done.get();  // an exception of the call is the test's
  return prompt;
}

}  // namespace testing_support
