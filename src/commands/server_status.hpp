#pragma once
// The "server-status" events the commands send, and the texts a failed connect shows.

#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"

namespace commands {

// {"id", "status", "transport"?}: status "connecting", "connected", "error" or
// "disconnected"; only "connected" carries the transport label.
struct ServerStatusEvent {
  std::string id;
  std::string status;
  std::optional<std::string> transport;
};

jsonio::ordered_json to_json(const ServerStatusEvent& e);

// Sends "server-status"; a failure to emit is ignored.
void emit_status_with_transport(AppHandle& app, std::string_view id, std::string_view status,
                                std::optional<std::string> transport);

// A connect failure as the user reads it: authentication, unreachable server and
// missing command get a sentence first, then "\n\ndetails: " and the text as it came.
std::string map_connect_error(std::string_view error);

}  // namespace commands
