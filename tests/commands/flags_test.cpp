#include "commands/flags.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"

namespace {

using commands::FlagKey;
using testing_support::StateFixture;

class FlagCommands : public ::testing::Test, protected StateFixture {};

const FlagKey kEcho{"srv", "tool", "echo"};

TEST_F(FlagCommands, SetCreatesABareFlagWithTheNote) {
  ASSERT_TRUE(commands::flag_set(state, kEcho, "").ok());
  auto flags = commands::flags_list(state);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].note, "");
  EXPECT_EQ(flags[0].includes, store::FlagIncludes{});
  EXPECT_FALSE(flags[0].input_snapshot);
  EXPECT_FALSE(flags[0].response_snapshot);
  EXPECT_EQ(reloaded().flags, flags);
}

TEST_F(FlagCommands, NoteAndIncludesAreChangedIndependently) {
  store::FlagIncludes inc{true, false, true, false};
  ASSERT_TRUE(commands::flag_set_includes(state, kEcho, inc, "{\"a\":1}", "result").ok());
  auto flags = commands::flags_list(state);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].note, "");

  ASSERT_TRUE(commands::flag_set(state, kEcho, "rename the tool").ok());
  flags = commands::flags_list(state);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].note, "rename the tool");
  EXPECT_EQ(flags[0].includes, inc);
  EXPECT_EQ(flags[0].input_snapshot, std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(flags[0].response_snapshot, std::optional<std::string>("result"));

  // Absent snapshots clear the stored ones; the note stays.
  ASSERT_TRUE(commands::flag_set_includes(state, kEcho, store::FlagIncludes{}, std::nullopt, std::nullopt).ok());
  flags = reloaded().flags;
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].note, "rename the tool");
  EXPECT_FALSE(flags[0].input_snapshot);
  EXPECT_FALSE(flags[0].response_snapshot);
}

TEST_F(FlagCommands, IdentityIsCaseSensitiveAndListKeepsCreationOrder) {
  ASSERT_TRUE(commands::flag_set(state, {"srv", "tool", "echo"}, "1").ok());
  ASSERT_TRUE(commands::flag_set(state, {"srv", "tool", "Echo"}, "2").ok());
  ASSERT_TRUE(commands::flag_set(state, {"srv", "prompt", "echo"}, "3").ok());
  ASSERT_TRUE(commands::flag_set(state, {"srv", "tool", "echo"}, "1b").ok());
  auto flags = commands::flags_list(state);
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0].note, "1b");
  EXPECT_EQ(flags[1].note, "2");
  EXPECT_EQ(flags[2].note, "3");
}

TEST_F(FlagCommands, ClearRemovesEveryFlagOfTheIdentity) {
  {
    auto data = state.data.lock();
    store::Flag f;
    f.server_id = "srv";
    f.kind = "tool";
    f.item = "echo";
    data->flags = {f, f};
    data->flags[1].note = "duplicate from an older file";
  }
  ASSERT_TRUE(commands::flag_clear(state, kEcho).ok());
  EXPECT_TRUE(commands::flags_list(state).empty());
}

TEST_F(FlagCommands, ClearOfAnUnflaggedItemWritesNothing) {
  mark_file();
  EXPECT_TRUE(commands::flag_clear(state, kEcho).ok());
  EXPECT_TRUE(file_is_marked());
}

TEST_F(FlagCommands, ClearAllAlwaysSaves) {
  mark_file();
  ASSERT_TRUE(commands::flags_clear_all(state).ok());
  EXPECT_FALSE(file_is_marked());
  EXPECT_EQ(reloaded(), store::AppData{});
}

TEST_F(FlagCommands, FailedSavesKeepTheFlags) {
  ASSERT_TRUE(commands::flag_set(state, kEcho, "keep me").ok());
  auto before = commands::flags_list(state);
  break_saves();
  using Run = std::function<commands::CommandResult<void>()>;
  std::vector<std::pair<const char*, Run>> steps = {
      {"set", [&] { return commands::flag_set(state, kEcho, "changed"); }},
      {"set new", [&] { return commands::flag_set(state, {"srv", "tool", "other"}, "new"); }},
      {"includes", [&] { return commands::flag_set_includes(state, kEcho, {true, true, true, true}, "i", "r"); }},
      {"clear", [&] { return commands::flag_clear(state, kEcho); }},
      {"clear all", [&] { return commands::flags_clear_all(state); }},
  };
  for (auto& [name, run] : steps) {
    auto result = run();
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "io: Is a directory (os error 21)") << name;
    EXPECT_EQ(commands::flags_list(state), before) << name;
  }
  EXPECT_EQ(reloaded().flags, before);
}

}  // namespace
