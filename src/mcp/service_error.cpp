/*
 * Maps a failed relayed request to the status kept in its flow and the error returned, and renders
 * JSON as indented text.
 */
#include "mcp/service_error.hpp"

#include "rt/ascii.hpp"

namespace mcp {

std::pair<std::uint16_t, mcpkit::ErrorObject> service_error_status(const mcpkit::RequestError& error) {
  if (const auto* rpc = error.rpc()) return {500, *rpc};
  std::string text = error.display();
  if (error.is_timeout()) return {504, {mcpkit::kInternalError, "upstream timeout: " + text, std::nullopt}};
  std::uint16_t status = rt::ascii_lower(text).find("timeout") != std::string::npos ? 504 : 500;
  return {status, {mcpkit::kInternalError, std::move(text), std::nullopt}};
}

std::string pretty_json(const mcpkit::json& value) {
  if (value.is_null()) return "{}";
  // The replace handler puts U+FFFD for invalid UTF-8, which would otherwise make dump throw.
  return value.dump(2, ' ', false, mcpkit::json::error_handler_t::replace);
}

}  // namespace mcp
