// The reason given when GTK cannot open a display.

#include "shell/display_failure.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the message built from the X11 and Wayland display names, which are passed as arguments,
// so the test leaves the environment alone. Null and empty both count as unset, and with two names
// the Wayland one comes first.
TEST(DisplayFailure, NamesTheDisplayTriedOrSaysNoneIsSet) {
  struct Row {
    const char* x11;
    const char* wayland;
    const char* expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, "no display is set (DISPLAY or WAYLAND_DISPLAY)"},
      {"", "", "no display is set (DISPLAY or WAYLAND_DISPLAY)"},
      {"", nullptr, "no display is set (DISPLAY or WAYLAND_DISPLAY)"},
      {":7", nullptr, "cannot open display: :7"},
      {":7", "", "cannot open display: :7"},
      {nullptr, "wayland-1", "cannot open display: wayland-1"},
      {":7", "wayland-1", "cannot open display: wayland-1 or :7"},
  };
  for (const Row& row : rows) {
    // Printing null as (unset) tells a failing null row from an empty-string row.
    EXPECT_EQ(shell::display_failure(row.x11, row.wayland), row.expected)
        << (row.x11 ? row.x11 : "(unset)") << " / " << (row.wayland ? row.wayland : "(unset)");
  }
}

}  // namespace
