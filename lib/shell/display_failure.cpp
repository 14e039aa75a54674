#include "shell/display_failure.hpp"

#include <cstdlib>

namespace shell {

std::string display_failure(const char* x11_display, const char* wayland_display) {
  const bool x11 = x11_display && *x11_display;
  const bool wayland = wayland_display && *wayland_display;
  if (!x11 && !wayland) return "no display is set (DISPLAY or WAYLAND_DISPLAY)";
  std::string names;
  if (wayland) names = wayland_display;
  if (x11) names += (wayland ? " or " : "") + std::string(x11_display);
  return "cannot open display: " + names;
}

std::string display_failure_of_environment() {
  return display_failure(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace shell
