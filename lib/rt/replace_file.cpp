#include "rt/replace_file.hpp"

#include "rt/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace rt {
namespace {

namespace fs = std::filesystem;

int step_error(const FileStepHook& hook, FileStep step) { return hook ? hook(step) : 0; }

fs::path directory_of(const fs::path& file) {
  fs::path dir = file.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

int sync_directory(const fs::path& dir, const FileStepHook& hook) {
  if (int e = step_error(hook, FileStep::SyncDir)) return e;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// Creates the missing ancestors of `file`, readable by the user alone; each new
// directory's name is flushed into its parent, or a power loss could take the whole
// directory, file and all, with it.
int make_parents(const fs::path& file, const FileStepHook& hook) {
  if (!file.has_parent_path()) return 0;
  auto made = create_private_dirs(file.parent_path(),
                                  [&](const fs::path& dir) { return sync_directory(directory_of(dir), hook); });
  return made ? 0 : made.error();
}

// Creates `temp` afresh. Whatever already has the name (a leftover of a crash, or a link
// or FIFO someone planted there) is taken away first and never written through: the
// content would go wherever the link leads, and the link would then become the target.
int create_temporary(const fs::path& temp, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // A directory there is not ours to remove: unlink refuses it, and that is the error.
    if (::unlink(temp.c_str()) != 0) return -errno;
    fd = ::open(temp.c_str(), flags, mode);
  }
  return fd >= 0 ? fd : -errno;
}

int write_all(int fd, std::span<const std::byte> data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress: never spin
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

// Fills the open temporary file and closes it; the caller removes the file on failure.
int fill_and_close(int fd, std::span<const std::byte> data, const FileStepHook& hook) {
  int e = step_error(hook, FileStep::Write);
  if (!e) e = write_all(fd, data);
  // On disk before it takes the target's name: otherwise a power loss can leave the
  // name pointing at an empty or half-written file.
  if (!e) e = step_error(hook, FileStep::SyncFile);
  if (!e && ::fsync(fd) != 0) e = errno;
  if (!e) e = step_error(hook, FileStep::Close);
  // Closed once whatever happens; a failed close may mean lost data, so it counts.
  if (::close(fd) != 0 && !e) e = errno;
  return e;
}

}  // namespace

namespace {

Result<void, int> replace(const fs::path& target, const fs::path& temp, std::span<const std::byte> data, mode_t mode,
                          bool exact_mode, const FileStepHook& hook) {
  if (int e = make_parents(target, hook)) return err(e);
  if (int e = step_error(hook, FileStep::Open)) return err(e);
  int fd = create_temporary(temp, mode);
  // Nothing was opened, so nothing of ours is there to remove (it may be a directory).
  if (fd < 0) return err(-fd);
  // O_CREAT's mode is narrowed by the umask: set it outright.
  int e = exact_mode && ::fchmod(fd, mode) != 0 ? errno : 0;
  if (e) ::close(fd);
  if (!e) e = fill_and_close(fd, data, hook);
  if (!e) e = step_error(hook, FileStep::Publish);
  if (!e && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(temp.c_str());
    return err(e);
  }
  if (int s = sync_directory(directory_of(target), hook)) return err(s);
  return {};
}

}  // namespace

Result<void, int> replace_file(const fs::path& target, const fs::path& temp, std::span<const std::byte> data,
                               mode_t mode, const FileStepHook& hook) {
  return replace(target, temp, data, mode, false, hook);
}

Result<void, int> replace_file_exact_mode(const fs::path& target, const fs::path& temp,
                                          std::span<const std::byte> data, mode_t mode, const FileStepHook& hook) {
  return replace(target, temp, data, mode, true, hook);
}

Result<void, int> create_file_exclusive(const fs::path& target, std::span<const std::byte> data, mode_t mode,
                                        const FileStepHook& hook) {
  if (int e = make_parents(target, hook)) return err(e);
  if (int e = step_error(hook, FileStep::Open)) return err(e);
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // a new name, readable by us alone
  if (fd < 0) return err(errno);
  // mkostemp's 0600 is narrowed by the umask; the file gets exactly what was asked.
  int e = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (e) ::close(fd);
  if (!e) e = fill_and_close(fd, data, hook);
  if (!e) e = step_error(hook, FileStep::Publish);
  // A link, unlike a rename, never replaces: of two writers only one gets the name.
  if (!e && ::link(temp.c_str(), target.c_str()) != 0) e = errno;
  // Linked or not, the temporary name has served its purpose.
  ::unlink(temp.c_str());
  if (e) return err(e);
  if (int s = sync_directory(directory_of(target), hook)) return err(s);
  return {};
}

}  // namespace rt
