/*
 * Opens a path for reading only when it leads to a regular file, and delivers the content in
 * pieces or as one string. The string reader runs on the piecewise one, which starts with the open
 * step, so the type check covers both. Failures come back as an errno, or as 0 for a wrong file
 * type.
 */
#include "rt/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rt/os_error.hpp"

namespace rt {

std::string OpenFailure::text() const { return code ? os_error_text(code) : std::string("not a regular file"); }

Result<int, OpenFailure> open_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(OpenFailure{errno});
  struct stat st{};
  // -1 means nothing is wrong so far; 0 marks a file such as a FIFO, for which no call failed and
  // text() has its own wording.
  int code = -1;
  if (::fstat(fd, &st) != 0) code = errno;
  else if (S_ISDIR(st.st_mode)) code = EISDIR;
  else if (!S_ISREG(st.st_mode)) code = 0;
  if (code < 0) {
    // A regular file's reads never wait anyway; dropped so callers see plain reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    code = errno;
  }
  ::close(fd);
  return err(OpenFailure{code});
}

Result<void, OpenFailure> read_regular_file(const std::filesystem::path& path, std::span<char> buffer,
                                            const std::function<void(std::string_view piece)>& take) {
  auto opened = open_regular_file(path);
  if (!opened) return err(opened.error());
  const int fd = *opened;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(OpenFailure{e});
    }
    if (n == 0) break;
    // The view points into buffer, which the next read overwrites, so take must copy whatever it
    // keeps.
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

Result<std::string, OpenFailure> read_regular_file(const std::filesystem::path& path) {
  std::string data;
  char buf[65536];
  auto whole = read_regular_file(path, buf, [&data](std::string_view piece) { data.append(piece); });
  if (!whole) return err(whole.error());
  return data;
}

}  // namespace rt
