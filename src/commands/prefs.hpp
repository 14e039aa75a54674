#pragma once
// The user's preferences, replaced whole by the front end.

#include "commands/app_state.hpp"

namespace commands {

store::UiPrefs ui_prefs(AppState& state);
// Replaces every preference (keys left out of the argument were read as defaults). Only
// after a successful save are the crash-report and usage-event switches updated.
CommandResult<void> ui_set_prefs(AppState& state, store::UiPrefs prefs);

}  // namespace commands
