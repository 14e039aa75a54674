#pragma once
// The main window's size, position and state flags, kept across starts in
// ".window-state.json" under the application's config directory. A file that cannot be
// read, or a position on no monitor any more, gives way to the initial values.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rt/result.hpp"

namespace shell {

struct WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The state stored for `label`, or none when the file is missing, unreadable or holds
// nothing usable for that window (sizes must be positive).
std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label);
// Replaces the file's entry for `label`, keeping other windows' entries; crash-safe.
rt::Result<void, std::string> save_window_state(const std::filesystem::path& file, const std::string& label,
                                                const WindowState& state);
// Whether a window at `state` would show on one of `monitors`: its title strip (the top
// 40 pixels, or the whole window when lower) must overlap some monitor.
bool visible_on(const WindowState& state, const std::vector<Rect>& monitors);

}  // namespace shell
