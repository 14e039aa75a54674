#include "shell/render_node.hpp"

#include <unistd.h>

#include <system_error>

namespace shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (entry.is_directory(ec)) continue;
    // A node outside the user's groups gives EGL nothing but the software driver.
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace shell
