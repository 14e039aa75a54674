#include "app/private_data_dir.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <system_error>

#include "rt/private_files.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kPrivateFolders = {"logs", "crashes"};

bool is_real_directory(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Narrows every file directly in `dir`; with `walk_folders`, also the private folders
// and the files in them.
void tighten_entries(const fs::path& dir, bool walk_folders) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    const bool folder = is_real_directory(entry);
    if (!folder) {
      (void)rt::tighten_mode(entry);
      continue;
    }
    if (!walk_folders) continue;
    for (auto wanted : kPrivateFolders) {
      if (name != wanted) continue;
      (void)rt::tighten_mode(entry);
      tighten_entries(entry, false);
    }
  }
}

}  // namespace

void make_data_dir_private(const fs::path& dir) {
  if (!rt::make_private_dir(dir)) return;
  tighten_entries(dir, true);
}

}  // namespace app
