#pragma once
// An AppState over a real state file in a fresh directory, with a switch that makes
// every save fail the way a full or read-only disk would: a directory stands where the
// temporary file must be created (the tests run as root, so permissions cannot be used).

#include <filesystem>
#include <string>

#include "commands/app_state.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class StateFixture {
 public:
  StateFixture()
      : state(store::Store(dir / "app_state.json"), store::AppData{},
              secrets::SecretsStore(dir / "secrets.enc", secrets::MasterKey{}), mcp::McpManager(rt)) {}

  std::filesystem::path state_path() const { return dir / "app_state.json"; }
  std::string file_text() const { return read_text(state_path()); }

  // Puts a marker into the file; a command that does not save leaves it in place.
  void mark_file() { write_text(state_path(), "{\"marker\":true}"); }
  bool file_is_marked() const { return file_text() == "{\"marker\":true}"; }

  void break_saves() { std::filesystem::create_directory(dir / "app_state.json.tmp"); }
  void repair_saves() { std::filesystem::remove(dir / "app_state.json.tmp"); }
  // The vault's writes fail the same way.
  void break_vault() { std::filesystem::create_directory(state.secrets.lock()->temp_path()); }

  // What a restart would see.
  store::AppData reloaded() const {
    auto r = store::Store(state_path()).load();
    return r.ok() ? std::move(r).value() : store::AppData{};
  }

  TempDir dir;
  rt::Runtime rt{4};
  commands::AppState state;
};

}  // namespace testing_support
