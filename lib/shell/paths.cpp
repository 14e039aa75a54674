/*
 * Resolves the per-user data, config and cache directories, trying the XDG variable first and the
 * home directory second. All three go through one helper and differ only in the variable and the
 * suffix. Nothing is created or checked for existence here.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace shell {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a zero result with `found` null, so both are tested. The entry's
  // strings lie in `buffer`, hence the path is copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

rt::Result<std::filesystem::path, std::string> base_dir(const char* variable, const char* under_home) {
  if (auto dir = absolute_env(variable)) return *dir;
  // With HOME=/home/u and no usable XDG_DATA_HOME, the data directory is /home/u/.local/share.
  if (auto home = home_dir()) return *home / under_home;
  return rt::err(std::string("unknown path"));
}

}  // namespace

rt::Result<std::filesystem::path, std::string> user_data_dir() { return base_dir("XDG_DATA_HOME", ".local/share"); }
rt::Result<std::filesystem::path, std::string> user_config_dir() { return base_dir("XDG_CONFIG_HOME", ".config"); }
rt::Result<std::filesystem::path, std::string> user_cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace shell
