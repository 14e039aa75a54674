#pragma once
// The initialize exchange every upstream connection begins with, whatever its transport:
// the client's identity and capabilities, and the time the whole exchange may take.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/manager_inner.hpp"
#include "mcp/mcp_error.hpp"
#include "mcpkit/client.hpp"
#include "mcpkit/connection.hpp"

namespace mcp {

inline constexpr std::chrono::seconds kHandshakeLimit{15};

// {"protocolVersion":"2025-11-25","capabilities":{"roots":{},"sampling":{},"elicitation":{}},
//  "clientInfo":{"name":"MCP Zarvo","version":"1.0.2"}}: each capability is a server
// request the client handler relays to the proxy's clients.
mcpkit::json initialize_params();

// Runs the handshake over `connection` with a new ZarvoClient for `server_id`; the
// session then runs on `session_executor`. Past `limit` it is abandoned ("initialize timed
// out after 15s") and the connection dropped with it, as on any failure. `shared_stream`:
// the connection carries every message on one stream (stdio; see ZarvoClient).
boost::asio::awaitable<rt::Result<mcpkit::RunningService, McpError>> client_handshake(
    std::shared_ptr<ManagerInner> inner, std::string server_id, boost::asio::any_io_executor session_executor,
    std::unique_ptr<mcpkit::Connection> connection, std::chrono::milliseconds limit = kHandshakeLimit,
    bool shared_stream = false);

// The end of every connect: the handshake over `connection`, then the session stored
// under `server_id` with its transport label ("stdio" or "http"), if `ticket` still
// allows it.
boost::asio::awaitable<rt::Result<void, McpError>> handshake_and_store(std::shared_ptr<ManagerInner> inner,
                                                                      std::string server_id,
                                                                      std::unique_ptr<mcpkit::Connection> connection,
                                                                      const char* transport,
                                                                      const ConnectTicket& ticket);

}  // namespace mcp
