#include "app/app_config.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "app/embedded_assets.hpp"
#include "app/window_icon.hpp"

namespace app {
namespace {

void allow(shell::AppConfig& c, std::string_view extension, std::initializer_list<std::string_view> commands) {
  for (auto command : commands)
    c.allowed_commands.push_back("plugin:" + std::string(extension) + "|" + std::string(command));
}

}  // namespace

shell::AppConfig fixed_config(bool automation) {
  shell::AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.window = {.label = "main",
              .title = std::string(kProductName),
              .page = "/index.html",
              .width = 1280,
              .height = 800,
              .min_width = 980,
              .min_height = 640};
  c.policy = {{"default-src", "'self'"},
              {"connect-src", "'self' ipc: http://ipc.localhost"},
              {"script-src", "'self'"},
              {"style-src", "'self' 'unsafe-inline'"},
              {"img-src", "'self' data: blob:"},
              {"media-src", "'self' data: blob:"},
              {"font-src", "'self' data:"},
              // The page frames nothing but the HTML preview's srcdoc document, which no
              // frame source governs; a navigation of that frame (a link a server wrote)
              // must not load the application's own page and files into it.
              {"frame-src", "'none'"}};
  // The core's default sets, the opener, updater and window-state defaults, and restart.
  allow(c, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"});
  allow(c, "event", {"emit", "emit_to", "listen", "unlisten"});
  allow(c, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  allow(c, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"});
  allow(c, "opener", {"open_url", "reveal_item_in_dir"});
  allow(c, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  allow(c, "resources", {"close"});
  allow(c, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  allow(c, "updater", {"check", "download", "download_and_install", "install"});
  allow(c, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  allow(c, "window-state", {"filename", "restore_state", "save_window_state"});
  allow(c, "window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
         "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
         "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
         "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"});
  allow(c, "process", {"restart"});
  c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.assets = &embedded_assets();
  c.icon_rgba = window_icon_rgba();
  c.icon_size = 32;
  c.automation = automation;
  return c;
}

shell::updater::Settings updater_settings(bool automation, const std::filesystem::path& program) {
  shell::updater::Settings s;
  s.endpoint = "https://releases.mcp-zarvo.app/latest.json";
  // minisign public key 89FA6E51185EA7E7.
  s.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg5RkE2RTUxMTg1RUE3RTcKUldUbnAxNFlVVzc2aVl6T1J2eERVN1ZMbGM3"
      "SDJtTzBxU1RhSStyWC83ekJXSC8wakEzcDhJZzAK";
  s.current_version = kVersion;
  s.target = "linux-x86_64";
  s.executable = program;
  if (automation) {
    if (const char* v = std::getenv("ZARVO_UPDATER_ENDPOINT")) s.endpoint = v;
    if (const char* v = std::getenv("ZARVO_UPDATER_PUBKEY")) s.pubkey = v;
    if (const char* v = std::getenv("ZARVO_UPDATER_CA_FILE")) s.client.extra_ca_file = std::string(v);
    if (const char* v = std::getenv("ZARVO_UPDATER_EXECUTABLE")) s.executable = v;
  }
  return s;
}

}  // namespace app
