#include "commands/proxy_engine.hpp"

#include "commands/proxy_routes.hpp"
#include "commands/proxy_token.hpp"

namespace commands {

boost::asio::awaitable<CommandResult<void>> start_proxy_engine(AppState& state) {
  store::ProxyConfig config;
  proxy::Ordered<std::vector<store::ServerConfig>> servers;
  {
    auto data = state.data.lock();
    config = data->proxy;
    servers = {data->servers, ++state.server_list_reads};
  }
  proxy::Ordered<std::optional<std::string>> token;
  // Anything but exactly "none" needs the token: a mistyped mode must not run unguarded.
  if (config.auth != "none") {
    auto stored = ensure_proxy_token_numbered(state);
    if (!stored) co_return rt::err(std::move(stored).error());
    token = {std::move(stored->value), stored->order};
  } else {
    token = {std::nullopt, vault_read_number(state)};
  }
  std::vector<std::string> connected = co_await state.mcp.connected_ids();
  proxy::Ordered<std::vector<proxy::ServerRoute>> routes{proxy_routes(servers.value, connected), servers.order};
  co_return co_await state.proxy.start(std::move(config), std::move(routes), std::move(token), state.mcp);
}

}  // namespace commands
