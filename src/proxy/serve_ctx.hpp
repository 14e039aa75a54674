#pragma once
// One running listener's context, shared by its accept loop, its connections and every
// request in progress: it lives until the last of them has finished, which may be a little
// after the stop that cancelled it.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mcp/manager.hpp"
#include "mcpkit/streamable_http_server.hpp"
#include "proxy/proxy_state.hpp"
#include "rt/cancel_token.hpp"
#include "rt/guarded.hpp"

namespace proxy {

// None for the aggregate endpoint "/mcp", else the server id of "/mcp/{slug}".
using EndpointKey = std::optional<std::string>;

struct ServeCtx {
  ServeCtx(ProxyState state, mcp::McpManager manager, rt::CancelToken cancel, bool require_bearer,
           bool allow_any_host, HandlerMaker maker)
      : state(std::move(state)),
        manager(std::move(manager)),
        cancel(std::move(cancel)),
        require_bearer(require_bearer),
        allow_any_host(allow_any_host),
        maker(std::move(maker)) {}

  ProxyState state;
  mcp::McpManager manager;
  rt::CancelToken cancel;
  const bool require_bearer;
  const bool allow_any_host;
  const HandlerMaker maker;
  // One service per endpoint, built on first use and kept for the listener's life, so a
  // renamed server keeps its sessions under its new slug.
  rt::Guarded<std::map<EndpointKey, mcpkit::StreamableHttpService>> services;
  // Sessions open across all endpoints at once.
  std::shared_ptr<mcpkit::SessionLimit> sessions = std::make_shared<mcpkit::SessionLimit>(mcpkit::kDefaultMaxSessions);

  // The endpoint's service, built under the lock when it has none yet: two first requests
  // to one endpoint share one service.
  mcpkit::StreamableHttpService service_for(const EndpointKey& key);
};

// The transport settings of every endpoint: the Host list in force unless any host is
// allowed, Origin always held to this machine, one limit on the sessions of all endpoints,
// sessions and streams ending with `cancel`.
mcpkit::StreamableHttpServerConfig endpoint_config(bool allow_any_host, rt::CancelToken cancel,
                                                   std::shared_ptr<mcpkit::SessionLimit> sessions);

}  // namespace proxy
