#pragma once
// Keeping a running proxy's routes in step with the server list: after every change of
// the list the proxy gets the servers (in list order) and the ids connected right now.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "proxy/server_route.hpp"
#include "store/server_config.hpp"

namespace commands {

struct AppState;

// Implemented by the proxy; it derives its routes (slugs, status) from these.
class RouteSink {
 public:
  virtual ~RouteSink() = default;
  virtual void install_routes(std::vector<store::ServerConfig> servers, std::vector<std::string> connected_ids) = 0;
};

// The route table: one route per server, in list order, with unique slugs from the
// display names; "connected" for the ids listed in `connected_ids` (exact text). Pure.
std::vector<proxy::ServerRoute> proxy_routes(const std::vector<store::ServerConfig>& servers,
                                             const std::vector<std::string>& connected_ids);

// Never fails. Takes `data` just long enough to copy the list; the caller holds no lock.
boost::asio::awaitable<void> refresh_proxy_routes(AppState& state);

}  // namespace commands
