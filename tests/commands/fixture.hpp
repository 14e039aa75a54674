#pragma once
// An AppState over a real state file in a fresh directory, with a switch that makes
// every save fail the way a full or read-only disk would: a directory stands where the
// temporary file must be created (the tests run as root, so permissions cannot be used).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/app_state.hpp"
#include "secrets/key_provider.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// The master key as a machine without a keychain keeps it: "master.key" in the data
// directory, made on first use.
inline secrets::MasterKey fallback_key(const TempDir& dir) {
  auto path = dir / "master.key";
  auto stored = secrets::KeychainKeyProvider::read_fallback(path);
  if (stored && *stored) return **stored;
  secrets::MasterKey fresh{};
  for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto kept = secrets::KeychainKeyProvider::persist_fallback(path, fresh);
  if (!kept) throw std::runtime_error("cannot write master.key: " + kept.error().display());
  return *kept;
}

// The same state as StateFixture's, shared, for code that keeps the state alive in its
// own tasks (the command dispatcher). Build it after `rt` and release it before.
inline std::shared_ptr<commands::AppState> shared_app_state(const TempDir& dir, rt::Runtime& rt) {
  return std::make_shared<commands::AppState>(store::Store(dir / "app_state.json"), store::AppData{},
                                              secrets::SecretsStore(dir / "secrets.enc", fallback_key(dir)),
                                              mcp::McpManager(rt));
}

class StateFixture {
 public:
  // `workers` runs the runtime's io_context (the blocking pool keeps its own threads).
  explicit StateFixture(std::size_t workers = 4)
      : rt(workers),
        state(store::Store(dir / "app_state.json"), store::AppData{},
              secrets::SecretsStore(dir / "secrets.enc", fallback_key(dir)), mcp::McpManager(rt)) {}

  std::filesystem::path state_path() const { return dir / "app_state.json"; }
  std::string file_text() const { return read_text(state_path()); }

  // Puts a marker into the file; a command that does not save leaves it in place.
  void mark_file() { write_text(state_path(), "{\"marker\":true}"); }
  bool file_is_marked() const { return file_text() == "{\"marker\":true}"; }

  void break_saves() { std::filesystem::create_directory(dir / "app_state.json.tmp"); }
  void repair_saves() { std::filesystem::remove(dir / "app_state.json.tmp"); }
  // The vault's writes fail the same way.
  void break_vault() { std::filesystem::create_directory(state.secrets.lock()->temp_path()); }
  void repair_vault() { std::filesystem::remove(state.secrets.lock()->temp_path()); }

  // What a restart would see; a file that does not load fails the test.
  store::AppData reloaded() const {
    auto r = store::Store(state_path()).load();
    if (!r) throw std::runtime_error("state file does not load: " + r.error().display());
    return std::move(r).value();
  }

  TempDir dir;
  rt::Runtime rt;
  commands::AppState state;
};

// The vault file played through a named pipe: a read of it waits in its open until the
// test opens the other end, so the test knows when a command is inside that read and can
// hold it there. A write of the vault renames a file over the pipe, after which reads
// are plain again.
class VaultPipe {
 public:
  explicit VaultPipe(std::filesystem::path path) : path_(std::move(path)), content_(read_text(path_)) {
    // A reader that gave up before feed() must fail our write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    std::filesystem::remove(path_);
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  VaultPipe(const VaultPipe&) = delete;
  VaultPipe& operator=(const VaultPipe&) = delete;
  // The plain file comes back when no write replaced the pipe.
  ~VaultPipe() {
    feed();
    if (is_pipe()) {
      std::filesystem::remove(path_);
      write_text(path_, content_);
    }
  }

  bool is_pipe() const {
    struct stat st{};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  // Waits until a reader has the pipe open and holds it there (the read gets nothing
  // until feed()); false when `stop()` turned true, the pipe went, or 20 s passed.
  template <class Stop>
  bool wait_for_reader(Stop stop) {
    for (int i = 0; i < 2000 && writer_ < 0 && is_pipe() && !stop(); ++i) {
      writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return writer_ >= 0;
  }
  bool wait_for_reader() {
    return wait_for_reader([] { return false; });
  }

  // Hands the held reader the vault's content, then the end of the file.
  void feed() {
    if (writer_ < 0) return;
    const int fd = writer_;
    writer_ = -1;
    ::fcntl(fd, F_SETFL, 0);  // a blocking write: the content may exceed the pipe's buffer
    for (std::size_t off = 0; off < content_.size();) {
      ssize_t n = ::write(fd, content_.data() + off, content_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  // Serves the reads that come until `finished()` says the command is done or a write
  // replaced the pipe.
  template <class Finished>
  void serve_until(Finished finished) {
    for (int reads = 0; reads < 100 && wait_for_reader(finished); ++reads) feed();
  }

 private:
  std::filesystem::path path_;
  std::string content_;
  int writer_ = -1;
};

}  // namespace testing_support
