/*
 * Runs the server side of a session: ServerDispatch takes requests and notifications from the
 * Session and turns them into ServerHandler calls. take_request is the main path: it looks up the
 * method, lets the handler screen a partly read request before its large members are read, checks
 * the params, then runs the handshake or the operation. The ServerHandler bodies at the end are
 * the defaults, which answer an operation as not found. The client's handshake params are kept in
 * the session, where ServerPeer looks them up later.
 */
#include "mcpkit/server.hpp"

#include "jsonio/lossy_parser.hpp"
#include "mcpkit/kept_initialize.hpp"
#include "mcpkit/protocol_version.hpp"
#include "mcpkit/request_preview.hpp"
#include "mcpkit/server_params.hpp"

#include <map>
#include <string_view>

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// The message is the bare method name.
ErrorObject method_not_found(const std::string& method) { return ErrorObject{kMethodNotFound, method, std::nullopt}; }

constexpr std::string_view kAlreadyInitialized = "Invalid Request: this session is already initialized";

// Holds the session by value, so it lives until the wait ends even if the peer that asked is gone.
// Without a session the wait ends at once.
awaitable<void> wait_closed_on(std::shared_ptr<Session> s) {
  if (s) co_await s->wait_closed();
}

using Operation = awaitable<Answer> (ServerHandler::*)(json, RequestContext);

// The requests that reach a typed operation, by method.
const std::map<std::string_view, Operation>& operations() {
  // ping and initialize are missing because take_request deals with them itself. The keys view
  // string literals, so they stay valid for the whole run.
  static const std::map<std::string_view, Operation> table{
      {"tools/list", &ServerHandler::list_tools},
      {"prompts/list", &ServerHandler::list_prompts},
      {"resources/list", &ServerHandler::list_resources},
      {"resources/templates/list", &ServerHandler::list_resource_templates},
      {"tools/call", &ServerHandler::call_tool},
      {"prompts/get", &ServerHandler::get_prompt},
      {"resources/read", &ServerHandler::read_resource},
      {"resources/subscribe", &ServerHandler::subscribe},
      {"resources/unsubscribe", &ServerHandler::unsubscribe},
      {"completion/complete", &ServerHandler::complete},
      {"logging/setLevel", &ServerHandler::set_level},
  };
  return table;
}

// Turns the session's traffic into the handler's operations.
class ServerDispatch : public Handler {
 public:
  explicit ServerDispatch(std::shared_ptr<ServerHandler> handler) : handler_(std::move(handler)) {}

  awaitable<rt::Result<Reply, ErrorObject>> take_request(Request request, Peer peer, rt::CancelToken cancelled) override {
    // request.method is empty from here on, so the code below uses this copy.
    const std::string method = std::move(request.method);
    if (method == "ping") co_return Reply(json::object());
    auto op = operations().find(method);
    // For initialize `op` is the end iterator, so it must not be dereferenced until the initialize
    // branch below has returned.
    if (method != "initialize" && op == operations().end()) co_return rt::err(method_not_found(method));

    // Taken, not copied: a large value is built once.
    json params = std::move(request.params).value_or(json::object());
    RawMembers raw;
    ServerPeer server_peer(std::move(peer));
    if (request.unread) {
      // What can be refused on the small members is refused before the large ones are built.
      // A preview that lacks a member the request needs is not judged: it is read whole.
      if (method != "initialize" && !check_params(method, params)) {
        // Copies the peer and the token, since both are needed again for the real context. This
        // must come before read_unread, which takes request.unread away.
        RequestContext preview{request.id, server_peer, meta_of(params), cancelled};
        auto refused = co_await screen(method, params, *request.unread, preview);
        if (refused) co_return rt::err(std::move(*refused));
      }
      auto read = read_unread(method, std::move(request.unread), params, raw);
      if (!read) co_return rt::err(std::move(read).error());
    }
    // Runs for requests read whole and in part alike. The check before screening saw the small
    // members alone, so it cannot stand in for this one.
    if (auto refused = check_kept(method, params, raw)) co_return rt::err(std::move(*refused));
    // meta_of copies "_meta", so the context keeps it after params are moved into the operation.
    RequestContext context{request.id, std::move(server_peer), meta_of(params), std::move(cancelled), std::move(raw)};

    if (method == "initialize") {
      auto result = co_await initialize(std::move(params), std::move(context));
      if (!result) co_return rt::err(std::move(result).error());
      co_return Reply(std::move(*result));
    }
    // Tasks are not served: a call that asks for one is refused rather than run untracked.
    if (method == "tools/call" && params.contains("task")) {
      co_return rt::err(ErrorObject{kInternalError, "Task processing not implemented", std::nullopt});
    }
    // A slot shared with the handler through the context: a list operation can leave its answer
    // there as ready text instead of a built value. The local pointer is kept because the context
    // itself is moved away. "resources/templates/list" matches the suffix as well.
    auto answer_text = method.ends_with("/list") ? std::make_shared<std::optional<RawJson>>() : nullptr;
    context.answer_text = answer_text;
    awaitable<Answer> operation = (handler_.get()->*(op->second))(std::move(params), std::move(context));
    Answer answer = co_await std::move(operation);
    // An error wins over any text left in the slot; after that, the text wins over the built
    // value.
    if (!answer) co_return rt::err(std::move(answer).error());
    if (answer_text && *answer_text) co_return Reply(std::move(**answer_text));
    co_return Reply(std::move(*answer));
  }

  awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& request, Peer peer) override {
    // This path is given no cancel signal, so it passes a fresh token of its own.
    rt::CancelToken never;
    auto answer = co_await take_request(request, std::move(peer), never);
    if (!answer) co_return rt::err(std::move(answer).error());
    // The caller expects a built value, so an answer kept as text is parsed here.
    if (answer->text) co_return answer->text->value();
    co_return std::move(answer->value);
  }

  awaitable<void> handle_notification(const Notification& notification, Peer peer) override {
    // The session has raised the request's signal already.
    if (notification.method == "notifications/cancelled") co_return;
    co_await handler_->on_notification(notification, ServerPeer(std::move(peer)));
  }

 private:
  static std::optional<json> meta_of(const json& params) {
    // In params that are an array, find gives end(), so such a request simply has no meta.
    auto it = params.find("_meta");
    if (it == params.end()) return std::nullopt;
    return *it;
  }

  awaitable<rt::Result<json, ErrorObject>> initialize(json params, RequestContext context) {
    // Read before params are dropped below. get throws on anything but a string, so this must be
    // called with params that have been through check_kept.
    const std::string requested = params["protocolVersion"].get<std::string>();
    json kept = kept_initialize(params);
    params = json();  // what is not kept goes now
    // One handshake per session: a second one would register the client again.
    if (!context.peer.set_client_params(kept)) {
      co_return rt::err(ErrorObject{kInvalidRequest, std::string(kAlreadyInitialized), std::nullopt});
    }
    // The params are handed to the session before the handler runs, so they are in place if its
    // initialize asks for client_params().
    json result = co_await handler_->initialize(std::move(kept), std::move(context));
    // The handler's own version serves as the newest, or the first in the list when it names none.
    // A requested version found in the list then replaces it in the answer; any other request
    // leaves it standing.
    std::string newest = result.value("protocolVersion", std::string(kServerProtocolVersions.front()));
    result["protocolVersion"] = negotiated_version(requested, newest);
    co_return result;
  }

  awaitable<std::optional<ErrorObject>> screen(const std::string& method, const json& params,
                                               const UnreadParams& unread, const RequestContext& context) {
    // Works on a copy, because read_unread still has to complete the real params and a placeholder
    // must not remain among them.
    json shown = params;
    for (const auto& member : unread.members) shown[member.name] = kUnreadMember;
    auto refused = co_await handler_->screen(method, std::move(shown), context);
    co_return refused;
  }

  // check_params with each member kept as text in its place as a small value of its kind:
  // the rules look no further into such a member (looks_inside).
  static std::optional<ErrorObject> check_kept(const std::string& method, json& params, const RawMembers& raw) {
    if (raw.empty()) return check_params(method, params);
    for (const auto& [name, text] : raw) {
      // An array becomes [], an object of strings becomes {}, and any other object gets one null
      // member, so a rule that wants string values still refuses it.
      json stand_in = !text.is_object() ? json::array() : text.is_string_map() ? json::object() : json{{"", nullptr}};
      params[name] = std::move(stand_in);
    }
    auto refused = check_params(method, params);
    // The preview leaves these names out of params, so erasing them puts params back as they came.
    // It happens on a refusal too.
    for (const auto& [name, text] : raw) params.erase(name);
    return refused;
  }

  // The members a request received in part lacks: each one the handler passes on is kept as
  // its text, which shares the request's; each other one is built from its own text alone.
  rt::Result<void, ErrorObject> read_unread(const std::string& method, std::shared_ptr<const UnreadParams> unread,
                                            json& params, RawMembers& raw) const {
    // A member's value sits in the message's object and in its "params".
    constexpr int kMemberDepth = 2;
    auto parse_error = [](const std::string& why) {
      return rt::err(ErrorObject{kParseError, "Parse error: " + why, std::nullopt});
    };
    // Shares ownership of the whole UnreadParams while pointing at its text, so each RawJson cut
    // from it keeps the text alive without a copy.
    std::shared_ptr<const std::string> text(unread, &unread->text);
    for (const auto& member : unread->members) {
      // The offsets were measured in this same text, so it must not have changed since the
      // preview.
      std::string_view value = std::string_view(*text).substr(member.offset, member.length);
      // Both must agree: a member the param rules look inside is built even when the handler would
      // merely pass it on.
      if (handler_->passes_on(method, member.name) && !looks_inside(method, member.name)) {
        auto kept = RawJson::checked(text, value, kMemberDepth);
        if (!kept) return parse_error(kept.error());
        // RawJson has no default constructor, so raw[name] would not compile.
        raw.insert_or_assign(member.name, std::move(*kept));
        continue;
      }
      auto built = jsonio::parse_lossy(value);
      if (!built) return parse_error(built.error() == jsonio::LossyError::TooDeep ? std::string(kTooDeep) : "not valid JSON");
      // Puts the member back where the preview left it out, so params end up as a full read would
      // give them, less the members in `raw`.
      params[member.name] = std::move(*built);
    }
    return {};
  }

  std::shared_ptr<ServerHandler> handler_;
};

// Takes the name by value because the coroutine starts when it is awaited. By then a temporary
// string made by the caller is gone, and a reference to it would dangle.
awaitable<Answer> not_served(std::string method) { co_return rt::err(method_not_found(method)); }

}  // namespace

std::optional<json> ServerPeer::client_params() const {
  if (!session()) return std::nullopt;
  return session()->kept_params();
}

// initialize reads false as a session already initialized and refuses the handshake, so a peer
// without a session is refused the same way.
bool ServerPeer::set_client_params(json params) const {
  if (!session()) return false;
  return session()->keep_params(std::move(params));
}

awaitable<void> ServerPeer::wait_closed() const { return wait_closed_on(session()); }

// A peer without a session counts as closed.
bool ServerPeer::is_closed() const { return !session() || session()->is_closed(); }

namespace {

// A missing or mistyped step on the way gives false. The presence of "tools" decides, not its
// value: {"capabilities":{"sampling":{"tools":{}}}} passes and {"capabilities":{"sampling":{}}}
// does not.
bool declares_sampling_tools(const std::optional<json>& client) {
  if (!client || !client->is_object()) return false;
  auto caps = client->find("capabilities");
  if (caps == client->end() || !caps->is_object()) return false;
  auto sampling = caps->find("sampling");
  return sampling != caps->end() && sampling->is_object() && sampling->contains("tools");
}

}  // namespace

awaitable<RequestOutcome> ServerPeer::create_message(std::optional<json> params,
                                                     std::optional<RequestId> related) const {
  // Either member is enough to need the capability. A refusal is made here without sending
  // anything, in the same form as an error answered by the client, so callers handle both alike.
  const bool asks_tools = params && params->is_object() && (params->contains("tools") || params->contains("toolChoice"));
  if (asks_tools && !declares_sampling_tools(client_params())) {
    // Named first: g++ 12 loses track of a temporary's variant in the coroutine frame and
    // warns that its string may be destroyed uninitialized.
    RequestOutcome refused = rt::err(RequestError::rpc(ErrorObject{
        kInvalidParams, "tools or toolChoice provided but client does not support sampling tools capability",
        std::nullopt}));
    co_return refused;
  }
  auto outcome = co_await request_related("sampling/createMessage", std::move(params), std::move(related));
  co_return outcome;
}

// These defaults are plain functions that return the awaitable of not_served. Each repeats its
// name from operations(), so the refusal reads the same as for a method missing from the table.
awaitable<Answer> ServerHandler::list_tools(json, RequestContext) { return not_served("tools/list"); }
awaitable<Answer> ServerHandler::list_prompts(json, RequestContext) { return not_served("prompts/list"); }
awaitable<Answer> ServerHandler::list_resources(json, RequestContext) { return not_served("resources/list"); }
awaitable<Answer> ServerHandler::list_resource_templates(json, RequestContext) {
  return not_served("resources/templates/list");
}
awaitable<Answer> ServerHandler::call_tool(json, RequestContext) { return not_served("tools/call"); }
awaitable<Answer> ServerHandler::get_prompt(json, RequestContext) { return not_served("prompts/get"); }
awaitable<Answer> ServerHandler::read_resource(json, RequestContext) { return not_served("resources/read"); }
awaitable<Answer> ServerHandler::subscribe(json, RequestContext) { return not_served("resources/subscribe"); }
awaitable<Answer> ServerHandler::unsubscribe(json, RequestContext) { return not_served("resources/unsubscribe"); }
awaitable<Answer> ServerHandler::complete(json, RequestContext) { return not_served("completion/complete"); }
awaitable<Answer> ServerHandler::set_level(json, RequestContext) { return not_served("logging/setLevel"); }
awaitable<void> ServerHandler::on_notification(Notification, ServerPeer) { co_return; }
// Nothing means no objection, so take_request goes on to read the large members.
awaitable<std::optional<ErrorObject>> ServerHandler::screen(std::string, json, RequestContext) {
  co_return std::nullopt;
}
// With false, large members are built into params. A handler that answers true gets them as text
// in the context instead, unless the param rules need to look inside.
bool ServerHandler::passes_on(std::string_view, std::string_view) const { return false; }

ServerPeer serve_server(asio::any_io_executor executor, std::unique_ptr<Connection> connection,
                        std::shared_ptr<ServerHandler> handler) {
  auto dispatch = std::make_shared<ServerDispatch>(std::move(handler));
  // The session signals cancellation through the request's token, which is why handle_notification
  // drops "notifications/cancelled".
  auto session = Session::start(std::move(executor), std::move(connection), std::move(dispatch), 0,
                                IncomingCancel::signal);
  return ServerPeer(Peer(std::move(session)));
}

}  // namespace mcpkit
