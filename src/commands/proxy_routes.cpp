#include "commands/proxy_routes.hpp"

#include <algorithm>

#include "commands/app_state.hpp"
#include "proxy/slugs.hpp"

namespace commands {

std::vector<proxy::ServerRoute> proxy_routes(const std::vector<store::ServerConfig>& servers,
                                             const std::vector<std::string>& connected_ids) {
  std::vector<std::string> names;
  names.reserve(servers.size());
  for (const auto& s : servers) names.push_back(s.name);
  const std::vector<std::string> slugs = proxy::assign_slugs(names);
  std::vector<proxy::ServerRoute> routes;
  routes.reserve(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& s = servers[i];
    const bool connected = std::find(connected_ids.begin(), connected_ids.end(), s.id) != connected_ids.end();
    routes.push_back({s.id, s.name, slugs[i], s.transport.label(), connected ? "connected" : "disconnected"});
  }
  return routes;
}

boost::asio::awaitable<void> refresh_proxy_routes(AppState& state) {
  std::shared_ptr<RouteSink> sink = *state.routes.lock();
  if (!sink) co_return;
  std::vector<store::ServerConfig> servers = state.data.lock()->servers;
  std::vector<std::string> connected = co_await state.mcp.connected_ids();
  sink->install_routes(std::move(servers), std::move(connected));
}

}  // namespace commands
