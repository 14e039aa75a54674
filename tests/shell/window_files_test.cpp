// Where the user's files go, and the window-state file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "shell/paths.hpp"
#include "shell/window_state.hpp"
#include "support/env_scope.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::EnvScope;

// HOME is fixed first, since the fallback paths in the table are built from it. An ignored
// variable is no error: the lookup succeeds with the default below HOME.
TEST(UserDirs, AnAbsoluteVariableIsUsedAndARelativeOrEmptyOneIsIgnored) {
  EnvScope home("HOME", "/home/someone");
  struct Row {
    // Empty optional for a variable that is not set at all, as distinct from one set to an empty
    // text.
    std::optional<std::string> data_home;
    std::string expected;
  };
  const Row rows[] = {
      {"/data/elsewhere", "/data/elsewhere"},
      {"relative/dir", "/home/someone/.local/share"},
      {"", "/home/someone/.local/share"},
      {".", "/home/someone/.local/share"},
      {std::nullopt, "/home/someone/.local/share"},
  };
  for (const auto& row : rows) {
    EnvScope data("XDG_DATA_HOME", row.data_home);
    auto dir = shell::user_data_dir();
    ASSERT_TRUE(dir.ok()) << row.data_home.value_or("(unset)");
    EXPECT_EQ(dir->string(), row.expected) << row.data_home.value_or("(unset)");
  }
  // The config and cache directories follow the same rule with their own defaults; one gets a
  // relative value, the other an empty one.
  EnvScope config("XDG_CONFIG_HOME", "conf");
  EXPECT_EQ(shell::user_config_dir()->string(), "/home/someone/.config");
  EnvScope cache("XDG_CACHE_HOME", "");
  EXPECT_EQ(shell::user_cache_dir()->string(), "/home/someone/.cache");
}

// The home directory found this way depends on the account running the test, so the check is
// limited to an absolute path that ends in "share", the last part of .local/share.
TEST(UserDirs, ARelativeHomeFallsBackToThePasswordDatabase) {
  EnvScope data("XDG_DATA_HOME", std::nullopt);
  EnvScope home("HOME", "not/absolute");
  auto dir = shell::user_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "share");
}

// The four numbers differ from one another and y is negative, so swapped fields or a lost sign
// would show in a comparison.
shell::WindowState sample() {
  shell::WindowState s;
  s.x = 100;
  s.y = -20;
  s.width = 1400;
  s.height = 900;
  s.maximized = true;
  s.decorated = false;
  return s;
}

// The directories conf/app do not exist yet, so the first save has to create them. The second save
// goes to the same file under another name and must merge with what is there rather than replace
// it.
TEST(WindowStateFile, SavedStateComesBackAndOtherWindowsKeepTheirEntries) {
  testing_support::TempDir dir;
  const auto file = dir / "conf/app/.window-state.json";
  shell::WindowState other;
  other.width = 10;
  other.height = 20;
  ASSERT_TRUE(shell::save_window_state(file, "other", other).ok());
  ASSERT_TRUE(shell::save_window_state(file, "main", sample()).ok());
  // An empty optional is unequal to any state, so this one comparison also covers a load that
  // found nothing.
  EXPECT_EQ(shell::load_window_state(file, "main"), sample());
  EXPECT_EQ(shell::load_window_state(file, "other"), other);
  EXPECT_FALSE(shell::load_window_state(file, "missing").has_value());
}

TEST(WindowStateFile, AnUnusableFileGivesNothing) {
  testing_support::TempDir dir;
  const auto file = dir / ".window-state.json";
  // Sizes must be above zero and fit the field: 99999999999 is past the 32-bit limit of
  // 2147483647. A number given as text or a missing x also voids the entry. The last text nests
  // 200000 arrays, which a parser recursing without a depth limit could answer by running out of
  // stack.
  const std::string texts[] = {
      "",
      "not json",
      "[]",
      R"({"main": 5})",
      R"({"main": {"x": 1, "y": 2, "width": 0, "height": 10}})",
      R"({"main": {"x": 1, "y": 2, "width": -5, "height": 10}})",
      R"({"main": {"x": 1, "y": 2, "width": 99999999999, "height": 10}})",
      R"({"main": {"x": "1", "y": 2, "width": 5, "height": 10}})",
      R"({"main": {"y": 2, "width": 5, "height": 10}})",
      std::string(200000, '[') + std::string(200000, ']'),
  };
  for (const auto& text : texts) {
    std::ofstream(file, std::ios::trunc) << text;
    // Cut to 80 characters, as the nested text is 400000 long.
    EXPECT_FALSE(shell::load_window_state(file, "main").has_value()) << text.substr(0, 80);
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(shell::load_window_state(file, "main").has_value());
}

// Saving goes through a temporary file beside the real one. A directory that holds the temporary
// name makes that step fail before the real file is touched.
TEST(WindowStateFile, AFailedSaveIsReportedAndLeavesTheOldFile) {
  testing_support::TempDir dir;
  const auto file = dir / ".window-state.json";
  ASSERT_TRUE(shell::save_window_state(file, "main", sample()).ok());
  std::filesystem::create_directory(dir / ".window-state.json.tmp");  // the temporary file cannot be made
  // A width of 1000 against the saved 1400 tells the old file from the new one in the last check.
  shell::WindowState changed = sample();
  changed.width = 1000;
  auto saved = shell::save_window_state(file, "main", changed);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("cannot save the window state: ", 0), 0u) << saved.error();
  EXPECT_EQ(shell::load_window_state(file, "main"), sample());
}

TEST(WindowPlacement, AWindowShowsOnlyWhenItsTitleStripMeetsAMonitor) {
  // Side by side, the monitors cover x from 0 to 1920 and from 1920 to 3200, with the far edge
  // excluded: x = 3200 is already off screen. At x = -900 an 800 wide window ends at -100 and is
  // hidden; at -700 it ends at 100 and shows. The row at y = 1030 lies within the first monitor's
  // height but past the second's 1024, so each monitor must be tested by itself, not their common
  // bounds.
  const std::vector<shell::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Row {
    int x, y, width, height;
    bool visible;
  };
  const Row rows[] = {
      {100, 100, 800, 600, true},
      {2000, 100, 800, 600, true},    // on the second monitor
      {3200, 100, 800, 600, false},   // right of both
      {-900, 100, 800, 600, false},   // left of the first
      {-700, 100, 800, 600, true},    // its right edge still on screen
      {100, -30, 800, 600, true},     // the title strip reaches down onto the screen
      {100, -60, 800, 600, false},    // only the body would show, the title is off screen
      {100, 1080, 800, 600, false},   // below
      {2000, 1030, 800, 600, false},  // below the shorter second monitor
  };
  for (const auto& r : rows) {
    shell::WindowState s;
    s.x = r.x;
    s.y = r.y;
    s.width = r.width;
    s.height = r.height;
    EXPECT_EQ(shell::visible_on(s, two), r.visible) << r.x << "," << r.y;
  }
  // With no monitors there is nothing to meet, so no window counts as visible.
  EXPECT_FALSE(shell::visible_on(sample(), {}));
}

}  // namespace
