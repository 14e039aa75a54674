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

proxy::Ordered<std::vector<store::ServerConfig>> numbered_servers(AppState& state) {
  auto data = state.data.lock();
  return {data->servers, ++state.server_list_reads};
}

boost::asio::awaitable<void> refresh_proxy_routes(AppState& state) {
  auto servers = numbered_servers(state);
  std::vector<std::string> connected = co_await state.mcp.connected_ids();
  state.proxy.set_routes(proxy_routes(servers.value, connected), servers.order);
}

}  // namespace commands
