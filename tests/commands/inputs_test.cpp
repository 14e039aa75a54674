/*
 * Checks the saved-input commands against the state that StateFixture provides: saving, listing,
 * renaming and deleting. Tests either save through the commands or seed the list in memory, then
 * compare the reply, the list under its lock or what reloaded() brings back. Two fixture switches
 * drive the other cases: file_is_marked() tells whether a command wrote the file since
 * mark_file(), and break_saves() makes saving fail, so it has to come before the commands under
 * test.
 */
#include "commands/inputs.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fixture.hpp"

namespace {

using testing_support::StateFixture;

class InputCommands : public ::testing::Test, protected StateFixture {
 protected:
  // Fills the list directly, bypassing the commands, so a test controls ids, times and stored
  // order.
  void seed(std::initializer_list<store::SavedInput> items) {
    auto data = state.data.lock();
    data->saved_inputs.assign(items.begin(), items.end());
  }
  std::vector<std::string> listed_ids(const char* server, const char* kind, const char* item) {
    std::vector<std::string> ids;
    for (const auto& s : commands::inputs_list(state, server, kind, item)) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(InputCommands, SaveKeepsTextsVerbatimWithFreshIdsAndTime) {
  auto a = commands::input_save(state, "srv", "tool", "echo", "mine", "");
  auto b = commands::input_save(state, "srv", "tool", "echo", "mine", "not json {");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->id, b->id);
  // Version 4 shows as the 4 that opens the third group, the variant as 8, 9, a or b opening the
  // fourth.
  static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a->id, v4)) << a->id;
  // This bound in milliseconds falls in November 2023; a clock value in seconds would be about a
  // thousand times too small to pass.
  EXPECT_GT(a->created_ms, 1'700'000'000'000u);
  EXPECT_EQ(b->args_json, "not json {");
  auto saved = reloaded().saved_inputs;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], *a);
  EXPECT_EQ(saved[1], *b);
}

TEST_F(InputCommands, ListMatchesExactlyNewestFirstAndStableForEqualTimes) {
  seed({
      {"old", "s", "tool", "t", "", "", 100},
      {"same1", "s", "tool", "t", "", "", 200},
      {"other-kind", "s", "Tool", "t", "", "", 900},
      {"same2", "s", "tool", "t", "", "", 200},
      {"new", "s", "tool", "t", "", "", 300},
      {"other-item", "s", "tool", "u", "", "", 999},
      // Times beyond 32 bits and near the top of the range compare as unsigned 64-bit.
      {"huge", "s", "tool", "t", "", "", 18446744073709551615ull},
  });
  // same1 and same2 share time 200 and keep their stored order. Read as signed, the time of huge
  // would be -1 and put it last instead of first.
  EXPECT_EQ(listed_ids("s", "tool", "t"), (std::vector<std::string>{"huge", "new", "same1", "same2", "old"}));
  EXPECT_TRUE(listed_ids("s", "TOOL", "t").empty());
  EXPECT_TRUE(listed_ids("S", "tool", "t").empty());
}

TEST_F(InputCommands, RenameAndDeleteOfUnknownIds) {
  mark_file();
  auto r = commands::input_rename(state, "nope", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown saved input");
  // Unlike a rename, deleting an id that is not there succeeds; neither call writes the file, so
  // the mark survives.
  EXPECT_TRUE(commands::input_delete(state, "nope").ok());
  EXPECT_TRUE(file_is_marked());
}

TEST_F(InputCommands, RenameToEmptyNameSaves) {
  auto a = commands::input_save(state, "s", "prompt", "p", "label", "{}");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(commands::input_rename(state, a->id, "").ok());
  EXPECT_EQ(reloaded().saved_inputs.at(0).name, "");
}

TEST_F(InputCommands, FailedSavesLeaveMemoryAsBefore) {
  seed({{"a", "s", "tool", "t", "A", "", 1}, {"b", "s", "tool", "t", "B", "", 2}, {"c", "s", "tool", "t", "C", "", 3}});
  auto before = state.data.lock()->saved_inputs;
  break_saves();

  auto saved = commands::input_save(state, "s", "tool", "t", "D", "{}");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "io: Is a directory (os error 21)");
  auto renamed = commands::input_rename(state, "b", "renamed");
  ASSERT_FALSE(renamed.ok());
  auto deleted = commands::input_delete(state, "b");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().rfind("io: ", 0), 0u);

  // b sits in the middle, so an undo that put it back at the end would change the order and fail
  // here.
  EXPECT_EQ(state.data.lock()->saved_inputs, before);
  EXPECT_EQ(listed_ids("s", "tool", "t"), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(InputCommands, DeleteRemovesOnlyTheFirstMatch) {
  seed({{"a", "s", "tool", "t", "", "", 1}, {"b", "s", "tool", "t", "", "", 2}});
  ASSERT_TRUE(commands::input_delete(state, "a").ok());
  auto saved = reloaded().saved_inputs;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, "b");
}

}  // namespace
