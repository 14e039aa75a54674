/*
 * Checks that saving interface preferences also moves the two process-wide telemetry switches, and
 * only when the save succeeds. The tests run the commands on the fixture's state and compare the
 * switches with the preferences held in memory or reloaded from disk.
 */
#include "commands/prefs.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "jsonio/parser.hpp"
#include "telemetry/switches.hpp"

namespace {

using testing_support::StateFixture;

class PrefCommands : public ::testing::Test, protected StateFixture {
 protected:
  // The switches are globals that outlive a test, so both get the same known values before and
  // after each one.
  void SetUp() override {
    telemetry::CRASH_ENABLED = true;
    telemetry::ANALYTICS_ENABLED = false;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(PrefCommands, SwitchesFollowASuccessfulSave) {
  store::UiPrefs p;
  p.crash_reports = false;
  p.analytics = true;
  ASSERT_TRUE(commands::ui_set_prefs(state, p).ok());
  EXPECT_FALSE(telemetry::CRASH_ENABLED);
  EXPECT_TRUE(telemetry::ANALYTICS_ENABLED);
  EXPECT_EQ(commands::ui_prefs(state), p);
  EXPECT_EQ(reloaded().ui, p);
}

TEST_F(PrefCommands, FailedSaveKeepsPreferencesAndSwitches) {
  break_saves();
  store::UiPrefs p;
  p.crash_reports = false;
  p.analytics = true;
  p.theme = "dark";
  auto r = commands::ui_set_prefs(state, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "io: Is a directory (os error 21)");
  EXPECT_TRUE(telemetry::CRASH_ENABLED);
  EXPECT_FALSE(telemetry::ANALYTICS_ENABLED);
  EXPECT_EQ(commands::ui_prefs(state), store::UiPrefs{});
}

TEST_F(PrefCommands, PartialPrefsResetTheKeysTheyLeaveOut) {
  store::UiPrefs stored;
  stored.theme = "dark";
  stored.text_scale = 140;
  stored.analytics = true;
  ASSERT_TRUE(commands::ui_set_prefs(state, stored).ok());

  auto arg = jsonio::parse(R"({"railCollapsed":true})");
  ASSERT_TRUE(arg.ok());
  store::UiPrefs partial;
  // Keys missing from the JSON keep the defaults of the fresh object, so saving it replaces the
  // stored theme, scale and analytics choice instead of merging with them.
  ASSERT_TRUE(read(*arg, partial).ok());
  ASSERT_TRUE(commands::ui_set_prefs(state, partial).ok());

  store::UiPrefs expected;
  expected.rail_collapsed = true;
  EXPECT_EQ(reloaded().ui, expected);
  EXPECT_FALSE(telemetry::ANALYTICS_ENABLED);
}

}  // namespace
