// A POST to the endpoint: one JSON-RPC message for a session, or the "initialize" that
// opens one. A request is answered in JSON when its response is the first message for it,
// else on an event stream that ends after its response; anything else is taken with 202.
#include "mcpkit/request_preview.hpp"
#include "mcpkit/streamable_http_server_state.hpp"
#include "rt/uuid.hpp"

namespace mcpkit::http_server {

namespace asio = boost::asio;
using asio::awaitable;
using http::ServerRequest;
using http::ServerResponse;

namespace {

constexpr const char* kIdRunning = "Invalid Request: a request with this id is still running";
constexpr std::string_view kNoRoom =
    "Service Unavailable: too many sessions are open and none is idle; end one (DELETE) and try again";

// The "_meta" progress token of a request, which its progress notifications carry.
std::optional<json> progress_token(const Request& r) {
  if (!r.params || !r.params->is_object()) return std::nullopt;
  auto meta = r.params->find("_meta");
  if (meta == r.params->end() || !meta->is_object()) return std::nullopt;
  auto token = meta->find("progressToken");
  if (token == meta->end()) return std::nullopt;
  return *token;
}

ServerResponse accepted() {
  ServerResponse r;
  r.status = 202;
  return r;
}

// A message handed to the session: the answer to give, or the stream of a request whose
// answer is still to come.
struct Delivered {
  std::optional<ServerResponse> answer;
  std::shared_ptr<EventQueue> stream;
};

// Hands the message to the session; a request gets the stream its answer will end.
Delivered deliver(const std::shared_ptr<SessionCore>& core, Message message) {
  const ServerResponse gone = json_error(404, -32000, "Session not found");
  auto* request = std::get_if<Request>(&message);
  if (!request) {
    std::optional<RequestId> cancelled;
    if (auto* n = std::get_if<Notification>(&message); n && n->method == "notifications/cancelled") {
      if (n->params && n->params->is_object() && n->params->contains("requestId")) {
        json probe = {{"jsonrpc", "2.0"}, {"id", (*n->params)["requestId"]}, {"result", nullptr}};
        auto read = message_from_json(std::move(probe));
        if (read) cancelled = std::get<Response>(*read).id;
      }
    }
    if (!core->deliver(std::move(message))) return {gone, nullptr};
    if (cancelled) core->cancelled(*cancelled);
    return {accepted(), nullptr};
  }
  RequestId id = request->id;
  auto [opened, queue] = core->open_request_stream(id, progress_token(*request));
  if (opened == SessionCore::Opened::in_use) {
    Message refusal = ErrorResponse{id, ErrorObject{kInvalidRequest, kIdRunning, std::nullopt}};
    return {ServerResponse::with_body(400, "application/json", serialize(refusal)), nullptr};
  }
  if (opened == SessionCore::Opened::ended || !core->deliver(std::move(message))) return {gone, nullptr};
  return {std::nullopt, std::move(queue)};
}

// The HTTP answer of a delivered request: its response in JSON when that came first, else
// its event stream. A POST given up meanwhile (its HTTP/2 stream reset, the connection cut)
// leaves its stream cut, as a dropped stream body would.
awaitable<ServerResponse> answer_of(std::shared_ptr<SessionCore> core, std::shared_ptr<EventQueue> stream) {
  struct CutUnlessDecided {
    SessionCore& core;
    const std::shared_ptr<EventQueue>& queue;
    bool decided = false;
    ~CutUnlessDecided() {
      if (!decided) core.stream_gone(queue);
    }
  } guard{*core, stream};
  auto decided = co_await stream->decide(core->answer_hold());
  guard.decided = true;
  if (decided) co_return ServerResponse::with_body(200, "application/json", std::move(*decided));
  co_return event_stream(core, stream);
}

awaitable<ServerResponse> delivered(std::shared_ptr<SessionCore> core, Message message) {
  Delivered d = deliver(core, std::move(message));
  if (d.answer) co_return std::move(*d.answer);
  co_return co_await answer_of(std::move(core), std::move(d.stream));
}

bool is_initialize(const Message& m) {
  auto* r = std::get_if<Request>(&m);
  return r && r->method == "initialize";
}

}  // namespace

awaitable<ServerResponse> handle_post(std::shared_ptr<StreamableHttpService::State> state, ServerRequest request) {
  if (!accepts_media(request.header("Accept"), "application/json") ||
      !accepts_media(request.header("Accept"), "text/event-stream")) {
    co_return transport_error(406, "Not Acceptable: Client must accept both application/json and text/event-stream");
  }
  auto content_type = request.header("Content-Type");
  if (!content_type || media_type_of(*content_type) != "application/json") {
    co_return transport_error(415, "Unsupported Media Type: Content-Type must be application/json");
  }
  if (!request.body) co_return json_error(400, kParseError, "Parse error: empty body");
  auto body = co_await request.body->read_all();
  if (!body) {
    if (body.error().kind == http::BodyError::Kind::too_large) {
      co_return transport_error(413, "Payload Too Large: request body too large");
    }
    co_return transport_error(400, "Bad Request: " + body.error().text);
  }
  // Depth-checked before any value is built: a hostile nesting costs nothing here. A large
  // request is read in part, until its handler lets it through.
  auto message = read_message(std::move(*body));
  if (!message) co_return json_error(400, kParseError, "Parse error: " + message.error());

  auto session_id = request.header("Mcp-Session-Id");
  if (session_id) {
    auto core = state->table->find(*session_id);
    if (!core) co_return json_error(404, -32000, "Session not found");
    co_return co_await delivered(std::move(core), std::move(*message));
  }
  if (!is_initialize(*message)) co_return transport_error(400, "Bad Request: Mcp-Session-Id header is required");

  std::string id = rt::uuid_v4();
  auto core = std::make_shared<SessionCore>(id, state->executor, state->config, state->table);
  auto [admitted, idle] = state->config.sessions->admit(core);
  if (idle) idle->end();
  if (!admitted) co_return transport_error(503, std::string(kNoRoom));
  if (!state->table->add(core)) co_return transport_error(503, "Service Unavailable: the server has stopped");
  auto handler = state->factory ? state->factory() : nullptr;
  if (!handler) {
    core->end();
    co_return transport_error(500, "Internal Server Error: no handler for the session");
  }
  (void)serve_server(state->executor, session_connection(core), std::move(handler));
  ServerResponse answer = co_await delivered(std::move(core), std::move(*message));
  answer.headers.push_back({"Mcp-Session-Id", id});
  co_return answer;
}

}  // namespace mcpkit::http_server
