// The server side of Streamable HTTP: the checks every request passes, then POST, GET and
// DELETE on the session the request names.
#include "mcpkit/streamable_http_server.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "mcpkit/host_check.hpp"
#include "mcpkit/protocol_version.hpp"
#include "mcpkit/streamable_http_server_state.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using http::ServerRequest;
using http::ServerResponse;
using http_server::SessionCore;

namespace {

// The JSON-RPC code in the JSON refusals of this service; the HTTP status and the text tell them
// apart.
constexpr std::int64_t kTransportError = -32000;

// Changes ASCII letters only, whatever the locale: 'G' is 71, and 71 - 65 + 97 gives 103, 'g'.
// Other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it. Text of blanks alone gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace http_server {

// Drops parameters, blanks and case: "Application/JSON; charset=utf-8" becomes "application/json".
// Without a ';', find() gives npos and substr() takes the whole value.
std::string media_type_of(std::string_view value) { return lower(trim(value.substr(0, value.find(';')))); }

// Whether an Accept header lists `type` itself: a client must name each type it takes.
bool accepts_media(const std::optional<std::string>& accept, std::string_view type) {
  // A missing header counts as a refusal, not as accepting everything.
  if (!accept) return false;
  std::string_view rest = *accept;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (media_type_of(rest.substr(0, comma)) == type) return true;
    if (comma == rest.npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

ServerResponse json_error(unsigned status, std::int64_t code, std::string message) {
  // The error has no id, as these refusals are not tied to any one JSON-RPC request.
  Message m = ErrorResponse{std::nullopt, ErrorObject{code, std::move(message), std::nullopt}};
  return ServerResponse::with_body(status, "application/json", serialize(m));
}

ServerResponse transport_error(unsigned status, std::string message) {
  return json_error(status, kTransportError, std::move(message));
}

ServerResponse event_stream(std::shared_ptr<SessionCore> core, std::shared_ptr<EventQueue> queue) {
  ServerResponse r;
  r.status = 200;
  r.headers.push_back({"Content-Type", "text/event-stream"});
  r.headers.push_back({"Cache-Control", "no-cache"});
  // The stream's callback holds the session weakly, so an open stream does not by itself keep a
  // session alive. It holds the queue strongly and passes it to stream_gone(), which tells the
  // session which stream went.
  std::weak_ptr<SessionCore> weak = core;
  r.stream = event_body(queue, [weak, queue] {
    if (auto c = weak.lock()) c->stream_gone(queue);
  });
  return r;
}

}  // namespace http_server

using namespace http_server;

namespace {

// The session a GET or DELETE names, or the refusal to answer with.
std::variant<std::shared_ptr<SessionCore>, ServerResponse> named_session(const StreamableHttpService::State& state,
                                                                         const ServerRequest& request) {
  // A missing header is a malformed request, 400, while an id the table does not know is 404. The
  // difference matters to clients: post() on the client side takes a 404 as the sign to start a
  // new session.
  auto id = request.header("Mcp-Session-Id");
  if (!id) return transport_error(400, "Bad Request: Mcp-Session-Id header is required");
  auto core = state.table->find(*id);
  if (!core) return json_error(404, kTransportError, "Session not found");
  return core;
}

ServerResponse handle_get(const StreamableHttpService::State& state, const ServerRequest& request) {
  if (!accepts_media(request.header("Accept"), "text/event-stream")) {
    return transport_error(406, "Not Acceptable: Client must accept text/event-stream");
  }
  auto named = named_session(state, request);
  if (auto* refusal = std::get_if<ServerResponse>(&named)) return std::move(*refusal);
  auto core = std::get<std::shared_ptr<SessionCore>>(std::move(named));
  // The session can end between the lookup and this call, so opening reports that as well, and the
  // client gets the same 404 as for an unknown id.
  auto [opened, queue] = core->open_get_stream();
  if (opened == SessionCore::Opened::in_use) {
    return transport_error(409, "Conflict: Only one SSE stream is allowed per session");
  }
  if (opened == SessionCore::Opened::ended) return json_error(404, kTransportError, "Session not found");
  return event_stream(core, queue);
}

ServerResponse handle_delete(const StreamableHttpService::State& state, const ServerRequest& request) {
  auto named = named_session(state, request);
  if (auto* refusal = std::get_if<ServerResponse>(&named)) return std::move(*refusal);
  // The shared pointer in `named` keeps the session alive through end(), even if the table lets go
  // of it meanwhile.
  std::get<std::shared_ptr<SessionCore>>(named)->end();
  ServerResponse r;
  r.status = 200;
  return r;
}

// Runs the checks in a fixed order: host, origin, stopped, protocol version, then the method. It
// owns a share of the state and the request itself, so both last across the wait for
// handle_post().
awaitable<ServerResponse> handle_on(std::shared_ptr<StreamableHttpService::State> state, ServerRequest request) {
  // Against DNS rebinding, before anything else: a refused request opens no session and
  // reaches no handler.
  auto host = check_host(request.authority, state->config.allowed_hosts);
  // A value in `host` is a refusal, so the origin is looked at only when the host has passed, and
  // the first refusal is the one sent.
  if (!host) host = check_origin(request.header("Origin"), state->config.allowed_origin_hosts);
  if (host) co_return ServerResponse::with_body(host->status, "text/plain", std::string(host->text));

  // Asked ahead of the version and the method, so a stopped service gives 503 to whatever passes
  // the host and origin checks.
  if (state->table->stopped()) co_return transport_error(503, "Service Unavailable: the server has stopped");
  // Without the header a client speaks the oldest version with this transport.
  if (auto version = request.header("MCP-Protocol-Version")) {
    if (!is_server_protocol_version(*version)) co_return transport_error(400, "Bad Request: Unsupported protocol version");
  }
  if (request.method == "POST") {
    auto answer = co_await handle_post(state, std::move(request));
    co_return answer;
  }
  if (request.method == "GET") co_return handle_get(*state, request);
  if (request.method == "DELETE") co_return handle_delete(*state, request);
  ServerResponse refused = transport_error(405, "Method Not Allowed");
  // HTTP requires a 405 to list the methods that would work; keep this in step with the branches
  // above.
  refused.headers.push_back({"Allow", "GET, POST, DELETE"});
  co_return refused;
}

}  // namespace

StreamableHttpService::StreamableHttpService(asio::any_io_executor executor, StreamableHttpServerConfig config,
                                             SessionFactory factory)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->config = std::move(config);
  state_->factory = std::move(factory);
  // The table alone, not the state: the registration lives in the state.
  std::weak_ptr<http_server::ServiceTable> table = state_->table;
  // Registered last, when the executor, the configuration and the factory are in place. If the
  // table is gone by the time of the cancel, lock() gives null and nothing is left to stop.
  state_->stop = state_->config.cancel.on_cancel([table] {
    if (auto t = table.lock()) t->stop();
  });
}

awaitable<ServerResponse> StreamableHttpService::handle(ServerRequest request) const {
  // Not a coroutine itself: state_ is copied into the coroutine of handle_on(), so the returned
  // awaitable stays usable even if this service object is destroyed first.
  return handle_on(state_, std::move(request));
}

std::size_t StreamableHttpService::session_count() const { return state_->table->size(); }

}  // namespace mcpkit
