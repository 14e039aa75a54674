#include "commands/proxy_routes.hpp"

#include "commands/app_state.hpp"

namespace commands {

boost::asio::awaitable<void> refresh_proxy_routes(AppState& state) {
  std::shared_ptr<RouteSink> sink = *state.routes.lock();
  if (!sink) co_return;
  std::vector<store::ServerConfig> servers = state.data.lock()->servers;
  std::vector<std::string> connected = co_await state.mcp.connected_ids();
  sink->install_routes(std::move(servers), std::move(connected));
}

}  // namespace commands
