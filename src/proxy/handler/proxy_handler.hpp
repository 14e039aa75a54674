#pragma once
// The MCP handler behind every proxy endpoint, one per downstream session: on "/mcp" it
// reaches every connected server (tool and prompt names prefixed "{slug}__", resources
// routed to the server that lists them), on "/mcp/{slug}" one server, names unchanged.
// It keeps nothing between requests: routes, connections and clients are read afresh from
// the proxy and the connection manager each time. Every forwarded request becomes a flow.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/manager.hpp"
#include "mcpkit/client.hpp"
#include "mcpkit/server.hpp"
#include "proxy/handler/flow.hpp"
#include "proxy/handler/prefixed_name.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/server_route.hpp"

namespace proxy::handler {

using mcpkit::Answer;
using mcpkit::ErrorObject;
using mcpkit::RequestContext;

inline constexpr std::string_view kProxyName = "MCP Zarvo proxy";
inline constexpr std::string_view kProxyVersion = "1.0.2";
inline constexpr std::string_view kProtocolVersion = "2025-11-25";

// A route with its server's live session.
struct RoutePeer {
  ServerRoute route;
  mcpkit::ClientPeer peer;
};

class ProxyHandler : public mcpkit::ServerHandler {
 public:
  ProxyHandler(std::optional<std::string> server_id, ProxyState state, mcp::McpManager manager)
      : server_id_(std::move(server_id)), state_(std::move(state)), manager_(std::move(manager)) {}

  // The "initialize" answer for this endpoint.
  json identity() const;
  boost::asio::awaitable<json> initialize(json params, RequestContext context) override;

  boost::asio::awaitable<Answer> list_tools(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> list_prompts(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> list_resources(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> list_resource_templates(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> call_tool(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> get_prompt(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> read_resource(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> subscribe(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> unsubscribe(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> complete(json params, RequestContext context) override;
  boost::asio::awaitable<Answer> set_level(json params, RequestContext context) override;
  // A large "tools/call" or "prompts/get" whose name no server owns, or whose server is not
  // connected, is refused (and recorded) before its arguments are built.
  boost::asio::awaitable<std::optional<ErrorObject>> screen(std::string method, json params,
                                                            RequestContext context) override;
  // A call's or a prompt's large arguments go upstream as the client wrote them, never built;
  // its other large members are only recorded.
  bool passes_on(std::string_view method, std::string_view member) const override;

  // The name flows of this request are recorded under: the session's client, else the
  // newest registered one, else "unknown".
  std::string client_name(const RequestContext& context) const;
  std::optional<ServerRoute> route_by_id(const std::string& id) const;
  // Opens the flow of a request, pointed at this endpoint's server on "/mcp/{slug}"; its
  // request text holds the parameters and the members the context keeps as text.
  Flow flow(const RequestContext& context, std::string label, const json& params) const;

  // The upstream session of a server, or -32603 with the manager's text.
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> own_peer(std::string server_id) const;
  // Every route whose server is connected, in route order.
  boost::asio::awaitable<std::vector<RoutePeer>> connected_peers() const;
  // The first connected server that lists the URI among its resources.
  boost::asio::awaitable<std::optional<RoutePeer>> find_resource_owner(std::string uri) const;

  // Runs one upstream request and completes the flow with its outcome: the result, or the
  // failure mapped to a status and an error for the client. `call`, when given, is the
  // client's request being forwarded: while it runs, what its server asks may go on its
  // stream (DownstreamRegistry::open_call). It must outlive the wait.
  using Upstream = std::function<boost::asio::awaitable<mcpkit::RequestOutcome>(const mcpkit::ClientPeer&)>;
  boost::asio::awaitable<Answer> forward(Flow flow, mcpkit::ClientPeer peer, Upstream upstream,
                                         const RequestContext* call = nullptr) const;

 private:
  struct ListKind {
    const char* method;  // also the flow's label
    const char* key;     // the items' member in the result
    bool prefixed;       // tools and prompts: "{slug}__{name}" on "/mcp"
  };
  boost::asio::awaitable<Answer> list(const ListKind& kind, json params, RequestContext context) const;
  // The server a request goes to: this endpoint's, or on "/mcp" the owner of a prefixed
  // name or of a URI; a failure has been recorded on the flow and is the client's answer.
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> by_name(Flow& flow, std::string_view kind,
                                                                             const std::string& name,
                                                                             std::string& own_name) const;
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, ErrorObject>> by_uri(Flow& flow, const std::string& uri) const;
  boost::asio::awaitable<Answer> forward_by_uri(const char* label, json params, RequestContext context,
                                                Upstream upstream) const;

  std::optional<std::string> server_id_;
  ProxyState state_;
  mcp::McpManager manager_;
};

// What the proxy's endpoints make their sessions' handlers with.
HandlerMaker proxy_handler_maker();

}  // namespace proxy::handler
