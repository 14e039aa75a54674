#pragma once
// Saved arguments of tools and prompts, kept in the "saved_inputs" list.

#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"

namespace commands {

// Appends a new entry with a fresh id and the current time; the texts are kept verbatim.
CommandResult<store::SavedInput> input_save(AppState& state, std::string server_id, std::string kind,
                                            std::string item, std::string name, std::string args_json);
// The entries of one catalog item, newest first; entries of equal time keep saved order.
std::vector<store::SavedInput> inputs_list(AppState& state, std::string_view server_id, std::string_view kind,
                                           std::string_view item);
// Fails with "unknown saved input" when no entry has the id.
CommandResult<void> input_rename(AppState& state, std::string_view id, std::string name);
// An unknown id is no error and writes nothing.
CommandResult<void> input_delete(AppState& state, std::string_view id);

}  // namespace commands
