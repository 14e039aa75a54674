#pragma once
// An AppState over a real state file in a fresh directory, with a switch that makes
// every save fail the way a full or read-only disk would: a directory stands where the
// temporary file must be created (the tests run as root, so permissions cannot be used).

#include <chrono>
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

}  // namespace testing_support
