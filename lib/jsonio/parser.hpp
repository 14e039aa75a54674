#pragma once
// Strict JSON text reader: exactly one value with optional white space around it,
// RFC 8259 grammar only, at most 127 levels of nesting. Messages follow the wording of
// serde_json ("trailing characters", "EOF while parsing a value", ...) with the line
// and column where reading stopped, because the state file's error texts are shown
// to the user and compared by tests byte for byte.

#include <string_view>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "rt/result.hpp"

namespace jsonio {

rt::Result<Value, Error> parse(std::string_view text);

}  // namespace jsonio
