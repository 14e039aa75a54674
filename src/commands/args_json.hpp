#pragma once
// The arguments the user typed for a tool or a prompt, as JSON text.

#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/message.hpp"
#include "rt/result.hpp"

namespace commands {

// Blank text (Unicode white space only) is no arguments. Anything else must be one JSON
// object, taken unchanged; otherwise "invalid JSON: {reader's message at line L column C}".
rt::Result<std::optional<mcpkit::json>, std::string> read_args_json(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace commands
