#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "jsonio/parser.hpp"
#include "jsonio/utf8.hpp"

namespace store {
namespace {

StoreError io_error(int err) {
  return {StoreError::Kind::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

// Replaces the last extension the way a path's extension is set: "a.json" → "a.json.tmp".
std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
  std::filesystem::path out = p;
  out.replace_extension(ext);
  return out;
}

// Reads the whole file, or the errno of the failure.
rt::Result<std::string, int> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return rt::err(errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return rt::err(e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

rt::Result<void, int> write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return rt::err(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string StoreError::display() const { return (kind == Kind::Io ? "io: " : "json: ") + cause; }

std::filesystem::path Store::temp_path() const { return with_extension(path_, ".json.tmp"); }
std::filesystem::path Store::backup_path() const { return with_extension(path_, ".json.bak"); }

std::string serialize(const AppData& data) { return jsonio::dump_pretty(to_json(data)); }

rt::Result<AppData, StoreError> Store::load() const {
  auto text = read_file(path_);
  if (!text) {
    if (text.error() == ENOENT) return AppData{};
    return rt::err(io_error(text.error()));
  }
  if (!jsonio::is_valid_utf8(*text))
    return rt::err(StoreError{StoreError::Kind::Io, "stream did not contain valid UTF-8"});
  auto doc = jsonio::parse(*text);
  if (!doc) return rt::err(StoreError{StoreError::Kind::Json, doc.error().display()});
  AppData data;
  if (auto s = read(*doc, data); !s) return rt::err(StoreError{StoreError::Kind::Json, s.error().display()});
  return data;
}

AppData Store::load_or_backup() const {
  auto loaded = load();
  if (loaded) return std::move(loaded).value();
  std::error_code ignored;
  std::filesystem::rename(path_, backup_path(), ignored);
  return AppData{};
}

rt::Result<void, StoreError> Store::save(const AppData& data) const {
  if (path_.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return rt::err(io_error(ec.value()));
  }
  std::string text = serialize(data);
  std::filesystem::path tmp = temp_path();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return rt::err(io_error(errno));
  auto written = write_all(fd, text);
  // The content must be on disk before the rename makes it the state file; otherwise a
  // power loss can leave a half-written file that the next start sets aside.
  if (written && ::fsync(fd) != 0) written = rt::err(errno);
  if (::close(fd) != 0 && written) written = rt::err(errno);
  if (!written) return rt::err(io_error(written.error()));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return rt::err(io_error(errno));
  return {};
}

}  // namespace store
