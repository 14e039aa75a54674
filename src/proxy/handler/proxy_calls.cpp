// The forwarded calls: tools, prompts, resources, completion and the logging level. On
// "/mcp" the server is chosen by the slug prefix of a name or by who lists a URI; on
// "/mcp/{slug}" it is the endpoint's own. A tool call follows the client's cancellation.

#include <atomic>

#include "mcp/service_error.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "rt/spawn.hpp"

namespace proxy::handler {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr const char* kCancelReason = "cancelled by downstream client";

bool is_tool_result(const json& result) {
  if (!result.is_object()) return false;
  auto content = result.find("content");
  return content != result.end() && content->is_array();
}

// Swaps a client's progress token in `meta` for one of the proxy's, whose progress from
// `server_id` then goes back to that client's session alone, while the returned route lives.
std::optional<DownstreamRegistry::ProgressRoute> own_progress_token(DownstreamRegistry& registry, json& meta,
                                                                    const mcpkit::ServerPeer& peer,
                                                                    std::string server_id) {
  if (!meta.is_object()) return std::nullopt;
  auto token = meta.find("progressToken");
  if (token == meta.end()) return std::nullopt;
  auto route = registry.open_progress(peer, *token, std::move(server_id));
  *token = route.token();
  return route;
}

// Large arguments, which the role kept as the client's text: they go upstream as that text.
mcpkit::RawMembers passed_arguments(const RequestContext& context) {
  mcpkit::RawMembers raw;
  if (auto args = context.raw.find("arguments"); args != context.raw.end()) raw.insert(*args);
  return raw;
}

}  // namespace

awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> ProxyHandler::by_name(Flow& flow, std::string_view kind,
                                                                            const std::string& name,
                                                                            std::string& own_name) const {
  std::string id;
  if (server_id_) {
    id = *server_id_;
    own_name = name;
  } else {
    auto owner = split_prefixed(state_.routes(), kind, name);
    if (!owner) co_return rt::err(std::move(flow).fail(404, std::move(owner).error()));
    flow.target(owner->first);
    id = owner->first.id;
    own_name = std::move(owner->second);
  }
  auto peer = co_await own_peer(std::move(id));
  if (!peer) co_return rt::err(std::move(flow).fail(500, std::move(peer).error()));
  co_return std::move(*peer);
}

awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> ProxyHandler::by_uri(Flow& flow, const std::string& uri) const {
  if (server_id_) {
    auto peer = co_await own_peer(*server_id_);
    if (!peer) co_return rt::err(std::move(flow).fail(500, std::move(peer).error()));
    co_return std::move(*peer);
  }
  // The search counts as upstream time when it finds no owner.
  flow.mark_upstream();
  auto owner = co_await find_resource_owner(uri);
  if (!owner) {
    ErrorObject unknown{-32002, "unknown resource '" + uri + "'", std::nullopt};
    co_return rt::err(std::move(flow).fail(404, std::move(unknown)));
  }
  flow.target(owner->route);
  co_return std::move(owner->peer);
}

awaitable<std::optional<ErrorObject>> ProxyHandler::screen(std::string method, json params, RequestContext context) {
  const bool tool = method == "tools/call";
  if (!tool && method != "prompts/get") co_return std::nullopt;
  // The same choice of server as the call's own; a refusal is recorded as the call's would
  // be, and a flow left uncompleted leaves no trace.
  const std::string name = params["name"].get<std::string>();
  Flow f = flow(context, flow_label(tool ? "tools/call " : "prompts/get ", name), params);
  std::string own_name;
  auto peer = co_await by_name(f, tool ? "tool" : "prompt", name, own_name);
  if (!peer) co_return std::move(peer).error();
  co_return std::nullopt;
}

bool ProxyHandler::passes_on(std::string_view method, std::string_view member) const {
  return (method == "tools/call" || method == "prompts/get") && member != "name";
}

awaitable<Answer> ProxyHandler::call_tool(json params, RequestContext context) {
  const std::string name = params["name"].get<std::string>();
  Flow f = flow(context, flow_label("tools/call ", name), params);
  std::string own_name;
  auto peer = co_await by_name(f, "tool", name, own_name);
  if (!peer) co_return rt::err(std::move(peer).error());

  json upstream = {{"name", std::move(own_name)}};
  // Moved: the flow holds its own text of them already.
  if (auto args = params.find("arguments"); args != params.end()) upstream["arguments"] = std::move(*args);
  mcpkit::RawMembers upstream_raw = passed_arguments(context);
  // The role hands the parameters' "_meta" over as the context's.
  json meta = context.meta && context.meta->is_object() ? *context.meta : json::object();
  // The client's progress token stays with its session: upstream sees one of the proxy's.
  auto progress = own_progress_token(state_.downstream(), meta, context.peer, f.server_id().value_or(""));
  if (!meta.empty()) upstream["_meta"] = std::move(meta);

  f.mark_upstream();
  auto session = peer->session();
  // What the server asks this client while the call runs goes on the call's own stream.
  auto call = state_.downstream().open_call(context.peer, context.id, session.get());
  auto sent = co_await session->send_request("tools/call", std::move(upstream), std::move(upstream_raw));
  if (!sent) {
    auto [status, error] = mcp::service_error_status(sent.error());
    co_return rt::err(std::move(f).fail(status, std::move(error)));
  }
  const mcpkit::RequestId id = *sent;
  call.sent_as(id);

  // The client's cancel withdraws the upstream request at once; its notice is sent below,
  // from this task, so the flow is stored only once the server has been told.
  std::optional<mcpkit::Notification> notice;
  std::atomic<bool> withdrawn{false};
  auto registration = context.cancelled.on_cancel([&] {
    notice = session->withdraw(id, std::string(kCancelReason));
    withdrawn = true;
  });
  auto outcome = co_await session->response(id, std::nullopt);
  registration.reset();

  if (withdrawn.load() && !outcome) {
    if (notice) (void)co_await session->notify(std::move(notice->method), std::move(notice->params));
    ErrorObject cancelled{mcpkit::kInternalError, "request cancelled by downstream client", std::nullopt};
    co_return rt::err(std::move(f).fail(499, std::move(cancelled)));
  }
  if (!outcome) {
    auto [status, error] = mcp::service_error_status(outcome.error());
    co_return rt::err(std::move(f).fail(status, std::move(error)));
  }
  if (!is_tool_result(*outcome)) {
    ErrorObject unexpected{mcpkit::kInternalError, "unexpected upstream response: " + outcome->dump(), std::nullopt};
    co_return rt::err(std::move(f).fail(500, std::move(unexpected)));
  }
  // The server's progress came before its result; it reaches the client before it too.
  if (progress) co_await state_.downstream().delivered(context.peer);
  std::move(f).ok(*outcome);
  co_return std::move(*outcome);
}

awaitable<Answer> ProxyHandler::get_prompt(json params, RequestContext context) {
  const std::string name = params["name"].get<std::string>();
  Flow f = flow(context, flow_label("prompts/get ", name), params);
  std::string own_name;
  auto peer = co_await by_name(f, "prompt", name, own_name);
  if (!peer) co_return rt::err(std::move(peer).error());
  json upstream = {{"name", std::move(own_name)}};
  if (auto args = params.find("arguments"); args != params.end()) upstream["arguments"] = std::move(*args);
  Upstream op = [upstream, raw = passed_arguments(context)](const mcpkit::ClientPeer& p) {
    return p.get_prompt(upstream, raw);
  };
  co_return co_await forward(std::move(f), std::move(*peer), std::move(op), &context);
}

awaitable<Answer> ProxyHandler::forward_by_uri(const char* label, json params, RequestContext context,
                                               Upstream upstream) const {
  const std::string uri = params["uri"].get<std::string>();
  Flow f = flow(context, label, params);
  auto peer = co_await by_uri(f, uri);
  if (!peer) co_return rt::err(std::move(peer).error());
  co_return co_await forward(std::move(f), std::move(*peer), std::move(upstream), &context);
}

awaitable<Answer> ProxyHandler::read_resource(json params, RequestContext context) {
  json upstream = {{"uri", params["uri"]}};
  Upstream op = [upstream](const mcpkit::ClientPeer& p) { return p.read_resource(upstream); };
  co_return co_await forward_by_uri("resources/read", std::move(params), std::move(context), std::move(op));
}

awaitable<Answer> ProxyHandler::subscribe(json params, RequestContext context) {
  std::string uri = params["uri"].get<std::string>();
  Upstream op = [uri](const mcpkit::ClientPeer& p) { return p.subscribe(uri); };
  co_return co_await forward_by_uri("resources/subscribe", std::move(params), std::move(context), std::move(op));
}

awaitable<Answer> ProxyHandler::unsubscribe(json params, RequestContext context) {
  std::string uri = params["uri"].get<std::string>();
  Upstream op = [uri](const mcpkit::ClientPeer& p) { return p.unsubscribe(uri); };
  co_return co_await forward_by_uri("resources/unsubscribe", std::move(params), std::move(context), std::move(op));
}

awaitable<Answer> ProxyHandler::complete(json params, RequestContext context) {
  if (!server_id_) {
    // "/mcp" declares no completions: nothing is asked and nothing recorded.
    json empty = {{"completion", {{"values", json::array()}}}};
    co_return empty;
  }
  Flow f = flow(context, "completion/complete", params);
  auto peer = co_await own_peer(*server_id_);
  if (!peer) co_return rt::err(std::move(f).fail(500, std::move(peer).error()));
  json upstream = params;
  json no_meta;
  auto meta = upstream.find("_meta");
  auto progress =
      own_progress_token(state_.downstream(), meta != upstream.end() ? *meta : no_meta, context.peer, *server_id_);
  Upstream op = [upstream](const mcpkit::ClientPeer& p) { return p.complete(upstream); };
  co_return co_await forward(std::move(f), std::move(*peer), std::move(op), &context);
}

awaitable<Answer> ProxyHandler::set_level(json params, RequestContext context) {
  const std::string level = params["level"].get<std::string>();
  Flow f = flow(context, "logging/setLevel", params);
  if (server_id_) {
    auto peer = co_await own_peer(*server_id_);
    if (!peer) co_return rt::err(std::move(f).fail(500, std::move(peer).error()));
    Upstream op = [level](const mcpkit::ClientPeer& p) { return p.set_level(level); };
    co_return co_await forward(std::move(f), std::move(*peer), std::move(op));
  }
  auto pairs = co_await connected_peers();
  f.mark_upstream();
  auto executor = co_await asio::this_coro::executor;
  std::vector<rt::AbortHandle> tasks;
  for (auto& pair : pairs) {
    tasks.push_back(rt::spawn(executor, [peer = pair.peer, level]() -> awaitable<void> {
      (void)co_await peer.set_level(level);  // every outcome is ignored
    }));
  }
  for (auto& task : tasks) (void)co_await task.join();
  json empty = json::object();
  std::move(f).ok(empty);
  co_return empty;
}

}  // namespace proxy::handler
