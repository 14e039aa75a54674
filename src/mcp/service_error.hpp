#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "mcpkit/message.hpp"
#include "mcpkit/request_error.hpp"

namespace mcp {

// The flow status and the JSON-RPC error for a failed upstream request: a server's error
// passes unchanged with 500; a time-out is 504 "upstream timeout: {}"; anything else is
// -32603 with the display text, 504 when that text mentions a timeout, else 500.
std::pair<std::uint16_t, mcpkit::ErrorObject> service_error_status(const mcpkit::RequestError& error);

// Two-space pretty JSON of a value, "{}" for null.
std::string pretty_json(const mcpkit::json& value);

}  // namespace mcp
