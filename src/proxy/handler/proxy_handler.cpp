/*
 * Answers the handshake and supplies the steps that forwarded requests share. Whether server_id_
 * is set decides between one fixed server and all connected ones. A request typically opens its
 * flow first, so that a failure to reach the server can be recorded too, then obtains a peer from
 * the connection manager and hands both to forward, which ends the flow as ok or failed.
 */
#include "proxy/handler/proxy_handler.hpp"

#include "catalog/catalog.hpp"
#include "mcp/service_error.hpp"

namespace proxy::handler {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr const char* kAggregateInstructions =
    "MCP Zarvo proxy (aggregate): one endpoint for every server connected in MCP Zarvo. Tool and prompt names are "
    "prefixed with the owning server's slug as '{slug}__{name}' \xE2\x80\x94 call them using the full prefixed name. "
    "Resource URIs are unprefixed and routed to the server that lists them.";

std::string per_server_instructions(const std::string& name) {
  return "MCP Zarvo proxy endpoint for the MCP server '" + name +
         "': requests are forwarded 1:1, names unprefixed.";
}

}  // namespace

HandlerMaker proxy_handler_maker() {
  return [](std::optional<std::string> server_id, ProxyState state, mcp::McpManager manager) {
    return std::make_shared<ProxyHandler>(std::move(server_id), std::move(state), std::move(manager));
  };
}

json ProxyHandler::identity() const {
  json capabilities = {
      {"prompts", {{"listChanged", true}}},
      {"resources", {{"subscribe", true}, {"listChanged", true}}},
      {"tools", {{"listChanged", true}}},
  };
  std::string instructions;
  if (!server_id_) {
    instructions = kAggregateInstructions;
  } else {
    capabilities["completions"] = json::object();
    auto route = route_by_id(*server_id_);
    // An id that no route has stands in for the name, so the handshake still gets its
    // instructions.
    instructions = per_server_instructions(route ? route->name : *server_id_);
  }
  return {
      {"protocolVersion", kProtocolVersion},
      {"capabilities", std::move(capabilities)},
      {"serverInfo", {{"name", kProxyName}, {"version", kProxyVersion}}},
      {"instructions", std::move(instructions)},
  };
}

awaitable<json> ProxyHandler::initialize(json params, RequestContext context) {
  std::string name = params.value("clientInfo", json::object()).value("name", std::string());
  json capabilities = params.value("capabilities", json::object());
  (void)state_.downstream().register_session(context.peer, std::move(name), std::move(capabilities));
  co_return identity();
}

std::string ProxyHandler::client_name(const RequestContext& context) const {
  // Presence and type are checked at each step because these are the client's own parameters: a
  // missing or non-string name falls through to the newest client, while an empty string counts as
  // a name and is returned.
  if (auto kept = context.peer.client_params()) {
    auto info = kept->find("clientInfo");
    if (info != kept->end() && info->is_object()) {
      auto name = info->find("name");
      if (name != info->end() && name->is_string()) return name->get<std::string>();
    }
  }
  if (auto newest = state_.downstream().newest_client_name()) return *newest;
  return "unknown";
}

std::optional<ServerRoute> ProxyHandler::route_by_id(const std::string& id) const {
  for (auto& route : state_.routes()) {
    if (route.id == id) return route;
  }
  return std::nullopt;
}

Flow ProxyHandler::flow(const RequestContext& context, std::string label, const json& params) const {
  Flow f(state_, client_name(context), std::move(label), late_flow_text(params, context.raw));
  if (server_id_) {
    // Without a matching route the flow still gets the server's id, so the request stays
    // attributed to it.
    if (auto route = route_by_id(*server_id_)) f.target(*route);
    else f.set_server_id(*server_id_);
  }
  return f;
}

awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> ProxyHandler::own_peer(std::string server_id) const {
  auto peer = co_await manager_.peer_for(std::move(server_id));
  if (!peer) co_return rt::err(ErrorObject{mcpkit::kInternalError, peer.error().display(), std::nullopt});
  co_return std::move(*peer);
}

awaitable<std::vector<RoutePeer>> ProxyHandler::connected_peers() const {
  std::vector<RoutePeer> pairs;
  for (auto& route : state_.routes()) {
    // Copied rather than moved out, because the route itself goes whole into the pair below. Peers
    // are awaited one after another, which keeps route order, and a server without one is dropped
    // with no error.
    std::string id = route.id;
    auto peer = co_await manager_.peer_for(std::move(id));
    if (peer) pairs.push_back({std::move(route), std::move(*peer)});
  }
  co_return pairs;
}

awaitable<std::optional<RoutePeer>> ProxyHandler::find_resource_owner(std::string uri) const {
  // Servers are listed one at a time and the search stops at the first match. With routes A, B and
  // C, where B and C both list the URI, A and B are asked and B is returned. A server whose
  // listing fails is passed over, so it cannot be found as the owner.
  auto pairs = co_await connected_peers();
  for (auto& pair : pairs) {
    auto listed = co_await catalog::list_all(pair.peer, "resources/list", "resources");
    if (!listed) continue;
    for (const auto& resource : listed->records) {
      if (!resource.is_object()) continue;
      auto it = resource.find("uri");
      if (it != resource.end() && it->is_string() && it->get_ref<const std::string&>() == uri) co_return std::move(pair);
    }
  }
  co_return std::nullopt;
}

awaitable<Answer> ProxyHandler::forward(Flow flow, mcpkit::ClientPeer peer, Upstream upstream,
                                        const RequestContext* call) const {
  // The upstream id stays unknown here: only an upstream whose one stream carries every
  // message ties a request to this call, as the client's only one in flight there.
  std::optional<DownstreamRegistry::CallRoute> route;
  // Kept in a local outside the branch so that the route lives across the wait below; a null call
  // opens none.
  if (call) route.emplace(state_.downstream().open_call(call->peer, call->id, peer.session().get()));
  flow.mark_upstream();
  auto outcome = co_await upstream(peer);
  if (outcome) {
    // The flow has to see the result before the next line moves it into the answer; the other way
    // round it would be given a moved-from value.
    std::move(flow).ok(*outcome);
    co_return std::move(*outcome);
  }
  // The status goes to the flow, while the client's answer is the error that fail hands back.
  auto [status, error] = mcp::service_error_status(outcome.error());
  co_return rt::err(std::move(flow).fail(status, std::move(error)));
}

}  // namespace proxy::handler
