// Modes of what the program keeps, and reading only regular files, on a real file system.

#include "rt/private_files.hpp"
#include "rt/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::TempDir;
using testing_support::Umask;
using testing_support::write_text;

TEST(MakePrivateDir, CreatesMissingAncestorsAndNarrowsAnExistingOne) {
  TempDir dir;
  Umask mask(022);
  ASSERT_TRUE(rt::make_private_dir(dir / "a" / "b").ok());
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  fs::create_directory(dir / "open");
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  ASSERT_TRUE(rt::make_private_dir(dir / "open").ok());
  EXPECT_EQ(mode_of(dir / "open"), 0700u);
  // A link in its place is not followed: the directory it leads to keeps its mode.
  fs::create_directory(dir / "real");
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0755), 0);
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(rt::make_private_dir(dir / "link").ok());
  EXPECT_EQ(mode_of(dir / "real"), 0755u);
}

TEST(TightenMode, NarrowsFilesAndDirectoriesAndLeavesTheRestAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    mode_t before;
    bool narrowed;
    mode_t after;
  } cases[] = {
      {"file", [](const fs::path& p) { write_text(p, "x"); }, 0644, true, 0600},
      {"owner-only read", [](const fs::path& p) { write_text(p, "x"); }, 0444, true, 0400},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, 0755, true, 0700},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 0644, false, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "entry");
    ASSERT_EQ(::chmod((dir / "entry").c_str(), c.before), 0);
    EXPECT_EQ(rt::tighten_mode(dir / "entry"), c.narrowed);
    EXPECT_EQ(mode_of(dir / "entry"), c.after);
  }
  TempDir dir;
  write_text(dir / "target", "x");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(rt::tighten_mode(dir / "link"));
  EXPECT_EQ(mode_of(dir / "target"), 0644u);
  EXPECT_FALSE(rt::tighten_mode(dir / "missing"));
}

// A unix socket bound at `path`, closed when the test ends.
struct BoundSocket {
  explicit BoundSocket(const fs::path& path) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~BoundSocket() { ::close(fd); }
  int fd;
};

// Each of these would make a plain open or read wait for ever, or read nothing useful:
// the open answers at once, and only the regular file is open afterwards.
TEST(OpenRegularFile, OpensOnlyARegularFileAndNeverWaits) {
  TempDir dir;
  write_text(dir / "file", "content");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "dir");
  BoundSocket socket(dir / "sock");
  fs::create_symlink(dir / "file", dir / "link");
  struct Case {
    const char* name;
    fs::path path;
    int code;  // -1: opened
  } cases[] = {
      {"file", dir / "file", -1},       {"link to a file", dir / "link", -1}, {"FIFO", dir / "fifo", 0},
      {"directory", dir / "dir", EISDIR}, {"missing", dir / "missing", ENOENT},   {"device", "/dev/null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = rt::open_regular_file(c.path);
    if (c.code < 0) {
      ASSERT_TRUE(opened.ok()) << opened.error().text();
      char buf[16];
      EXPECT_EQ(::read(*opened, buf, sizeof buf), 7);
      ::close(*opened);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().code, c.code);
    }
  }
  // A socket cannot be opened at all; its errno is the answer.
  auto sock = rt::open_regular_file(dir / "sock");
  ASSERT_FALSE(sock.ok());
  EXPECT_EQ(sock.error().code, ENXIO);
  EXPECT_EQ(rt::OpenFailure{0}.text(), "not a regular file");
  EXPECT_EQ(rt::OpenFailure{ENOENT}.text(), "No such file or directory (os error 2)");
}

// A file comes out whole whatever the size of the buffer it is read through, in pieces no
// larger than that buffer; what cannot be opened fails as open_regular_file does.
TEST(ReadRegularFile, ReadsTheWholeFileThroughTheCallersBuffer) {
  TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ' ';
  write_text(dir / "file", content);
  write_text(dir / "empty", "");
  for (std::size_t size : {std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(size);
    std::string got;
    std::size_t largest = 0;
    auto read = rt::read_regular_file(dir / "file", buffer, [&](std::string_view piece) {
      got += piece;
      largest = std::max(largest, piece.size());
    });
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(got, content);
    EXPECT_LE(largest, size);
  }
  auto whole = rt::read_regular_file(dir / "file");
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(*whole, content);
  auto empty = rt::read_regular_file(dir / "empty");
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(*empty, "");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "dir");
  const std::pair<const char*, int> refused[] = {{"fifo", 0}, {"dir", EISDIR}, {"missing", ENOENT}};
  for (const auto& [name, code] : refused) {
    SCOPED_TRACE(name);
    auto text = rt::read_regular_file(dir / name);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, code);
    char buf[16];
    bool took = false;
    auto pieces = rt::read_regular_file(dir / name, buf, [&took](std::string_view) { took = true; });
    ASSERT_FALSE(pieces.ok());
    EXPECT_EQ(pieces.error().code, code);
    EXPECT_FALSE(took);
  }
}

}  // namespace
