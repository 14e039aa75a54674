#pragma once
// The application's fixed configuration: identity, window, page policy, the shell
// commands the page may call, the updater's settings. Nothing here changes at run time.

#include <string_view>

#include "shell/app_config.hpp"

namespace app {

inline constexpr std::string_view kProductName = "MCP Zarvo";
inline constexpr std::string_view kVersion = "1.0.2";
inline constexpr std::string_view kIdentifier = "vir.erarurud.eza";

// `automation`: let WebKitWebDriver drive the window (test and bench builds only).
shell::AppConfig fixed_config(bool automation);

}  // namespace app
