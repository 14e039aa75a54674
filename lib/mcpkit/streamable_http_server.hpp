#pragma once
// The server side of MCP's Streamable HTTP transport, stateful: one endpoint's sessions.
// An "initialize" POST without a session id opens a session (a fresh random id, a handler
// from the factory, the server role over it); every later request names its session with
// "Mcp-Session-Id". A POSTed request whose answer is the first message for it is answered
// in JSON; one that gets a message first (progress, a log line, a request to the client)
// is answered on an SSE stream that carries those and ends after its response. A POSTed
// notification or response gets 202. A GET opens the session's stream
// for messages tied to no request; DELETE ends the session.
//
// Before any session is looked at, the Host header (and an Origin header, when present) is
// checked against the configured lists. Bounded everywhere a client could make it hold
// things: open sessions, queued messages, unwritten stream data, idle sessions; a large
// request is read in part until its handler lets it through (request_preview.hpp).
//
// Copies share one set of sessions. Every member may be called from any task or thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/server.hpp"
#include "mcpkit/server.hpp"
#include "rt/cancel_token.hpp"

namespace mcpkit {

namespace http_server {
class SessionCore;
}

// How many sessions may be open at once, shared by every service given the same limit (the
// proxy's endpoints share one). Full, a new session ends the one idle the longest (no
// request in progress, no open stream); when none is idle, the new one is refused. Every
// member may be called from any thread.
class SessionLimit {
 public:
  explicit SessionLimit(std::size_t max_sessions) : max_(max_sessions) {}

  // Counts `core` in. False when full with no idle session to end; otherwise the session
  // to end for room, if one must go (end it without holding a lock of its own).
  std::pair<bool, std::shared_ptr<http_server::SessionCore>> admit(const std::shared_ptr<http_server::SessionCore>& core);
  // Counts an ended session out; nothing for one not counted (any more).
  void release(const http_server::SessionCore* core);
  std::size_t open() const;

 private:
  struct Counted {
    const http_server::SessionCore* key;
    std::weak_ptr<http_server::SessionCore> core;
  };
  using Order = std::list<Counted>;
  const std::size_t max_;
  mutable std::mutex mutex_;
  Order order_;  // oldest first
  std::unordered_map<const http_server::SessionCore*, Order::iterator> counted_;
};

inline constexpr std::size_t kDefaultMaxSessions = 1000;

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
  // A request to the client while no GET stream is open (and the stream of the client's
  // request it was made for is not either) waits this long for one to open, then fails (the
  // session's request fails through the transport). With no stream open at all and no
  // request of the client's awaiting its answer, it fails at once.
  std::chrono::milliseconds stream_wait{std::chrono::seconds(3)};
  // Requests held for a GET stream not yet open; beyond it, the newest fails at once.
  // Notifications are never held: with no open GET stream they are dropped.
  std::size_t max_held_messages = 64;
  // Bytes written to one stream and not yet taken by the client; beyond it the stream is
  // cut, as for a client that stopped reading.
  std::size_t max_unwritten_bytes = 4 * 1024 * 1024;
  // How long a POSTed request's HTTP answer waits for the first message for that request;
  // when none came by then, its SSE stream opens (an HTTP/1.1 server notices a client that
  // went away only while a stream is open, and keep-alive comments flow on it).
  std::chrono::milliseconds answer_hold{std::chrono::seconds(1)};
  // Sessions open at once (see SessionLimit); share one between services to bound them
  // together.
  std::shared_ptr<SessionLimit> sessions = std::make_shared<SessionLimit>(kDefaultMaxSessions);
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
