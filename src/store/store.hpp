#pragma once
// The handle of "app_state.json". It holds only the path: the in-memory AppData is the
// working copy and every change rewrites the whole file.

#include <filesystem>
#include <string>

#include "rt/result.hpp"
#include "store/app_data.hpp"

namespace store {

struct StoreError {
  enum class Kind { Io, Json };
  Kind kind;
  std::string cause;

  // "io: {cause}" or "json: {cause}": the text a command returns when its save fails.
  std::string display() const;
};

class Store {
 public:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // The state file's path with its extension "json" replaced by "json.tmp" / "json.bak".
  std::filesystem::path temp_path() const;
  std::filesystem::path backup_path() const;

  // A missing file reads as the defaults.
  rt::Result<AppData, StoreError> load() const;
  // Never fails: a file that cannot be loaded is renamed to the set-aside name (failure
  // to rename ignored) and the defaults are returned; nothing is written.
  AppData load_or_backup() const;
  // Writes the whole document through the temporary file and a rename, so a reader
  // sees the old or the new document, never a mix.
  rt::Result<void, StoreError> save(const AppData& data) const;

 private:
  std::filesystem::path path_;
};

// The pretty form written to the file: two spaces per level, no final newline.
std::string serialize(const AppData& data);

}  // namespace store
