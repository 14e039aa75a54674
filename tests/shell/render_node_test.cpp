// Finding a GPU render node, on directories laid out as /dev/dri is on a machine with a
// GPU, with only a framebuffer, and without one.

#include "shell/render_node.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// Builds small directories of ordinary files and subdirectories and asks whether a render node is
// found in them. Names decide together with whether the entry can be opened as a file, so no real
// device is needed.
TEST(RenderNode, OnlyAnOpenableRenderNodeCounts) {
  struct Row {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    bool expected;
  };
  // The fourth row has the right name on a directory and still counts as no GPU; the last shows
  // that the number need not be 128.
  const Row rows[] = {
      {"no entries", {}, {}, false},
      {"a card node only (a plain framebuffer)", {"card0"}, {}, false},
      {"the by-path links beside a card", {"card0"}, {"by-path"}, false},
      {"a directory named like a render node", {"card0"}, {"renderD128"}, false},
      {"a GPU", {"card0", "renderD128"}, {"by-path"}, true},
      {"a second GPU's render node", {"card0", "card1", "renderD129"}, {}, true},
  };
  for (const Row& row : rows) {
    testing_support::TempDir dri;
    for (const auto& name : row.files) std::ofstream(dri / name).put('\0');
    for (const auto& name : row.dirs) std::filesystem::create_directory(dri / name);
    EXPECT_EQ(shell::has_render_node(dri.path()), row.expected) << row.what;
  }
}

TEST(RenderNode, AMissingDirectoryMeansNoGpu) {
  testing_support::TempDir parent;
  EXPECT_FALSE(shell::has_render_node(parent / "dri"));
  // A path that is a file cannot be listed; the answer is a plain false, as for a missing
  // directory.
  std::ofstream(parent / "file").put('\0');
  EXPECT_FALSE(shell::has_render_node(parent / "file"));
}

}  // namespace
