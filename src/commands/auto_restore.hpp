#pragma once
// What the front end restores at launch. The connect, disconnect and proxy commands keep
// it current on a best-effort basis: a failed save is logged and the change is kept in
// memory, so the next successful save of any command writes it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"

namespace commands {

store::AutoRestoreConfig auto_restore_get(AppState& state);

// Applies the edit and saves, also when the edit changed nothing. Never fails. Takes
// the `data` and `store` locks; the caller holds neither.
void persist_auto_restore(AppState& state, const std::function<void(store::AutoRestoreConfig&)>& edit);

// Appends the id unless an equal one is listed; true when it was appended.
bool auto_restore_add_server(std::vector<std::string>& list, std::string_view id);

}  // namespace commands
