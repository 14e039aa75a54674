#pragma once
#include "commands/app_state.hpp"

namespace commands {

// Saves the whole document. The caller holds the `data` lock (so no other command
// changes `data` meanwhile); this takes the `store` lock inside it. On failure the
// caller undoes its change in memory and returns the text unchanged.
CommandResult<void> save_locked(AppState& state, const store::AppData& data);

}  // namespace commands
