#pragma once
// The protocol versions the server side speaks, newest first, and the handshake's choice
// among them: the client's own version when it is one of them, else the server's newest.

#include <array>
#include <string>
#include <string_view>

namespace mcpkit {

inline constexpr std::array<std::string_view, 3> kServerProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26"};

bool is_server_protocol_version(std::string_view version);

// What "initialize" answers: `requested` when it is supported, else `newest` (the version
// the handler speaks).
std::string negotiated_version(std::string_view requested, std::string_view newest);

}  // namespace mcpkit
