#pragma once
// The server role: one ServerHandler per client session, called with one operation per
// request kind. The role answers "ping" itself, refuses task-augmented calls and methods it
// does not serve, keeps a bounded copy of the client's "initialize" on the session's peer,
// refuses a second "initialize" on the same session, and answers "initialize" with the
// client's protocol version when it is one it speaks (else the handler's).
// A client's "notifications/cancelled" raises the request's cancellation signal instead of
// stopping its task: the operation decides what to do (a relayed call cancels upstream and
// records it), and the session then sends no answer for that request.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcpkit/session.hpp"
#include "rt/cancel_token.hpp"

namespace mcpkit {

// The server side's handle to one client session: what it sends reaches that client alone.
class ServerPeer : public Peer {
 public:
  ServerPeer() = default;
  explicit ServerPeer(Peer p) : Peer(std::move(p)) {}

  // The client's "initialize" parameters ("clientInfo", "capabilities", ...), once kept.
  std::optional<json> client_params() const;
  // Keeps them unless some are kept already; true when kept now.
  bool set_client_params(json params) const;
  // Completes once the session has ended, whoever ended it (DELETE, idle limit, the
  // listener's stop, a failed transport).
  boost::asio::awaitable<void> wait_closed() const;
  bool is_closed() const;

  // "sampling/createMessage" to this client. Tools or a tool choice for a client that did
  // not declare sampling tools fail with -32602 without being sent: it could not honour them.
  // `related`: the client's request it is made for (Request::related).
  boost::asio::awaitable<RequestOutcome> create_message(std::optional<json> params,
                                                        std::optional<RequestId> related = std::nullopt) const;
};

// What an operation knows of its request besides the parameters.
struct RequestContext {
  RequestId id;
  ServerPeer peer;
  std::optional<json> meta;  // the parameters' "_meta", when present
  // Raised when the client cancels this request. Operations that do not watch it run to
  // their end; their answer is then dropped.
  rt::CancelToken cancelled;
  // Large members of the parameters the handler only passes on (ServerHandler::passes_on),
  // as their checked text; they are not in the parameters themselves.
  RawMembers raw{};
  // Only for the list operations: where one may leave its result as checked text it only
  // passes on (a listing merged from others), answering null; the text is then written as
  // it is, in place of the answer's value.
  std::shared_ptr<std::optional<RawJson>> answer_text{};
};

using Answer = rt::Result<json, ErrorObject>;

// One per session. Operations of different requests run concurrently; notifications come
// one at a time, in order. Parameters are the request's "params" object ({} when absent; a
// non-object is refused with -32602 before any operation runs). Defaults answer -32601 with
// the method name, as for a method the role does not know.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  // The "initialize" result: "protocolVersion" (the newest the handler speaks; the role
  // answers the client's own when it is supported), "capabilities", "serverInfo" and, when
  // wanted, "instructions". `params` are what the peer keeps of the client's (see
  // kept_initialize.hpp), kept already. Called once per session. Never fails.
  virtual boost::asio::awaitable<json> initialize(json params, RequestContext context) = 0;

  // Asked before a large request is read whole (request_preview.hpp): `params` holds its
  // small members, each member left out in its place as the text kUnreadMember. A refusal
  // is the request's answer and no operation is called; nothing lets the request through,
  // which the default does.
  virtual boost::asio::awaitable<std::optional<ErrorObject>> screen(std::string method, json params,
                                                                    RequestContext context);
  // Whether the operation of `method` only passes member `member` of its parameters on: a
  // large one then reaches it as text (RequestContext::raw) and is never built. The role
  // still checks that the text is one valid value and fits the method's rules. None by
  // default. Called from any thread.
  virtual bool passes_on(std::string_view method, std::string_view member) const;

  virtual boost::asio::awaitable<Answer> list_tools(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> list_prompts(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> list_resources(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> list_resource_templates(json params, RequestContext context);
  // Not called for a call that asks for a task ("task" in the parameters): the role answers
  // that one with -32603 "Task processing not implemented".
  virtual boost::asio::awaitable<Answer> call_tool(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> get_prompt(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> read_resource(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> subscribe(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> unsubscribe(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> complete(json params, RequestContext context);
  virtual boost::asio::awaitable<Answer> set_level(json params, RequestContext context);

  // Every notification but "notifications/cancelled", which the role handles. Must not wait
  // for an answer from its own session (see Handler).
  virtual boost::asio::awaitable<void> on_notification(Notification notification, ServerPeer peer);
};

// Runs the server role over `connection` with `handler` until the connection ends. The
// session starts reading at once; the returned peer is the one operations see.
ServerPeer serve_server(boost::asio::any_io_executor executor, std::unique_ptr<Connection> connection,
                        std::shared_ptr<ServerHandler> handler);

}  // namespace mcpkit
