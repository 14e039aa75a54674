#pragma once
// The per-user directories of the desktop, as the XDG base directory rules name them.
// A variable that is empty or relative is ignored (the rules say so): using it would put
// the user's files in whatever directory the program was started from.

#include <filesystem>
#include <string>

#include "rt/result.hpp"

namespace shell {

// $XDG_DATA_HOME when absolute, else ".local/share" under the home directory ($HOME when
// absolute, else the password database's entry). "unknown path" when neither is known.
rt::Result<std::filesystem::path, std::string> user_data_dir();
// The same for $XDG_CONFIG_HOME and ".config", and for $XDG_CACHE_HOME and ".cache".
rt::Result<std::filesystem::path, std::string> user_config_dir();
rt::Result<std::filesystem::path, std::string> user_cache_dir();

}  // namespace shell
