#pragma once
// What the server role accepts as a request's parameters, by method, before any operation
// sees them: the members each request needs, of the types MCP gives them. Plain functions,
// so the rules can be fuzzed on their own.

#include <optional>
#include <string_view>

#include "mcpkit/message.hpp"

namespace mcpkit {

// The -32602 answer for parameters of the wrong shape, or nothing when they fit. `params`
// is the request's parameter object; methods without rules accept any object.
std::optional<ErrorObject> check_params(std::string_view method, const json& params);

// Whether the rules of `method` look into the members of `member` beyond its kind and
// whether it maps names to strings: what a member kept as text (RawJson) tells of itself.
// Such a member is built before the rules are applied.
bool looks_inside(std::string_view method, std::string_view member);

}  // namespace mcpkit
