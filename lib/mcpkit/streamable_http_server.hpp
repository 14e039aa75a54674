#pragma once
// The server side of MCP's Streamable HTTP transport, stateful: one endpoint's sessions.
// An "initialize" POST without a session id opens a session (a fresh random id, a handler
// from the factory, the server role over it); every later request names its session with
// "Mcp-Session-Id". A POSTed request is answered on an SSE stream that ends after its
// response; a POSTed notification or response gets 202. A GET opens the session's stream
// for messages tied to no request; DELETE ends the session.
//
// Before any session is looked at, the Host header (and an Origin header, when present) is
// checked against the configured lists. Bounded everywhere a client could make it hold
// things: queued messages, unwritten stream data, idle sessions.
//
// Copies share one set of sessions. Every member may be called from any task or thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/server.hpp"
#include "mcpkit/server.hpp"
#include "rt/cancel_token.hpp"

namespace mcpkit {

struct StreamableHttpServerConfig {
  // Host names (lower case, without port, IPv6 without brackets) a request's Host may name;
  // empty accepts any well-formed Host. A missing or malformed Host is refused either way.
  std::vector<std::string> allowed_hosts{"localhost", "127.0.0.1", "::1"};
  // Host names an Origin header may name; a request without Origin is not checked. Empty
  // accepts any Origin.
  std::vector<std::string> allowed_origin_hosts{"localhost", "127.0.0.1", "::1"};
  // A comment on every open SSE stream this often, so idle streams stay open.
  std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
  // A session with no request in progress and no open stream ends after this long; what it
  // still waits for from the client fails.
  std::chrono::milliseconds idle_limit{std::chrono::minutes(30)};
  // A request to the client while no GET stream is open waits this long for one to open,
  // then fails (the session's request fails through the transport).
  std::chrono::milliseconds stream_wait{std::chrono::seconds(3)};
  // Requests held for a GET stream not yet open; beyond it, the newest fails at once.
  // Notifications are never held: with no open GET stream they are dropped.
  std::size_t max_held_messages = 64;
  // Bytes written to one stream and not yet taken by the client; beyond it the stream is
  // cut, as for a client that stopped reading.
  std::size_t max_unwritten_bytes = 4 * 1024 * 1024;
  // Ends every session and stream of the service.
  rt::CancelToken cancel;
};

using SessionFactory = std::function<std::shared_ptr<ServerHandler>()>;

class StreamableHttpService {
 public:
  StreamableHttpService(boost::asio::any_io_executor executor, StreamableHttpServerConfig config,
                        SessionFactory factory);

  // Answers one HTTP request to the endpoint (every method; what the transport does not
  // serve is refused with its status).
  boost::asio::awaitable<http::ServerResponse> handle(http::ServerRequest request) const;

  // Sessions open right now.
  std::size_t session_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mcpkit
