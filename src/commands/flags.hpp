#pragma once
// Flags on catalog items, kept in the "flags" list. A flag's identity is the triple
// (server id, kind, item), compared byte for byte; setting never creates a second flag
// with the same identity.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"

namespace commands {

struct FlagKey {
  std::string_view server_id;
  std::string_view kind;
  std::string_view item;
};

std::vector<store::Flag> flags_list(AppState& state);
// Changes only the note; a new flag starts with every switch off and no snapshots.
CommandResult<void> flag_set(AppState& state, FlagKey key, std::string note);
// Changes only the switches and snapshots (an absent snapshot clears it); a new flag
// starts with an empty note.
CommandResult<void> flag_set_includes(AppState& state, FlagKey key, store::FlagIncludes includes,
                                      std::optional<std::string> input_snapshot,
                                      std::optional<std::string> response_snapshot);
// Removes every flag with the identity; nothing found writes nothing.
CommandResult<void> flag_clear(AppState& state, FlagKey key);
// Always saves, also when there was nothing to clear.
CommandResult<void> flags_clear_all(AppState& state);

}  // namespace commands
