#include "store/store.hpp"

#include <cerrno>

#include "jsonio/parser.hpp"
#include "jsonio/utf8.hpp"
#include "rt/os_error.hpp"
#include "rt/regular_file.hpp"
#include "rt/replace_file.hpp"

namespace store {
namespace {

StoreError io_error(int err) { return {StoreError::Kind::Io, rt::os_error_text(err)}; }

// Replaces the last extension the way a path's extension is set: "a.json" → "a.json.tmp".
std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
  std::filesystem::path out = p;
  out.replace_extension(ext);
  return out;
}

}  // namespace

std::string StoreError::display() const { return (kind == Kind::Io ? "io: " : "json: ") + cause; }

std::filesystem::path Store::temp_path() const { return with_extension(path_, ".json.tmp"); }
std::filesystem::path Store::backup_path() const { return with_extension(path_, ".json.bak"); }

std::string serialize(const AppData& data) { return jsonio::dump_pretty(to_json(data)); }

rt::Result<AppData, StoreError> Store::load() const {
  // Only a regular file is read: a FIFO in its place would hold start-up in open() for ever.
  auto text = rt::read_regular_file(path_);
  if (!text) {
    if (text.error().code == ENOENT) return AppData{};
    return rt::err(StoreError{StoreError::Kind::Io, text.error().text()});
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
  std::string text = serialize(data);
  // Flushed, renamed and the directory flushed: once this returns, a power loss cannot
  // bring back the previous document.
  // Saved inputs, flags and server addresses are the user's alone.
  auto replaced = rt::replace_file(path_, temp_path(), std::as_bytes(std::span(text.data(), text.size())), 0600);
  if (!replaced) return rt::err(io_error(replaced.error()));
  return {};
}

}  // namespace store
