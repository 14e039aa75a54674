#pragma once
// The application's fixed configuration: identity, window, page policy, the shell
// commands the page may call, the updater's settings. Nothing here changes at run time.

#include <filesystem>
#include <string_view>

#include "commands/data_dir.hpp"
#include "shell/app_config.hpp"
#include "shell/updater/updater.hpp"

namespace app {

inline constexpr std::string_view kProductName = "MCP Zarvo";
inline constexpr std::string_view kVersion = "1.0.2";
inline constexpr std::string_view kIdentifier = commands::kAppIdentifier;

// `automation`: let WebKitWebDriver drive the window (test and bench builds only).
shell::AppConfig fixed_config(bool automation);

// The release manifest, the key that signs releases, and this program's own file
// (`program`, as read at start). Test builds (`automation`) may point them at a test
// host through ZARVO_UPDATER_ENDPOINT, ZARVO_UPDATER_PUBKEY, ZARVO_UPDATER_CA_FILE, and
// at another file to replace through ZARVO_UPDATER_EXECUTABLE.
shell::updater::Settings updater_settings(bool automation, const std::filesystem::path& program);

}  // namespace app
