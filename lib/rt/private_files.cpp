#include "rt/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace rt {

namespace fs = std::filesystem;

Result<void, int> create_private_dirs(const fs::path& dir, const std::function<int(const fs::path&)>& created) {
  std::vector<fs::path> missing;  // deepest first
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another writer may make the same directory meanwhile; its mode is then its own.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return err(errno);
    if (created)
      if (int e = created(*it)) return err(e);
  }
  return {};
}

Result<void, int> make_private_dir(const fs::path& dir) {
  auto made = create_private_dirs(dir);
  if (!made) return made;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(errno);
  const int e = ::fchmod(fd, 0700) == 0 ? 0 : errno;
  ::close(fd);
  if (e) return err(e);
  return {};
}

bool tighten_mode(const fs::path& path) {
  // Read without opening: a FIFO or a device at the name is neither waited on nor touched.
  // Between the look and the change the mode can only be narrowed, never widened.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return ::chmod(path.c_str(), 0700) == 0;
  if (S_ISREG(st.st_mode)) return ::chmod(path.c_str(), st.st_mode & 0600) == 0;
  return false;
}

}  // namespace rt
