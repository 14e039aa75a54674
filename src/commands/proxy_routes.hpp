#pragma once
// The proxy's route table, built from the server list and the ids connected right now, and
// rebuilt after every change of the list.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "proxy/proxy_state.hpp"
#include "proxy/server_route.hpp"
#include "store/server_config.hpp"

namespace commands {

struct AppState;

// One route per server, in list order, with unique slugs from the display names;
// "connected" for the ids listed in `connected_ids` (exact text). Pure.
std::vector<proxy::ServerRoute> proxy_routes(const std::vector<store::ServerConfig>& servers,
                                             const std::vector<std::string>& connected_ids);

// A copy of the server list, numbered under the data lock (see AppState::server_list_reads).
proxy::Ordered<std::vector<store::ServerConfig>> numbered_servers(AppState& state);

// Rebuilds the table and installs it, whether or not the proxy runs. Never fails. Takes
// `data` just long enough to copy the list; the caller holds no lock.
boost::asio::awaitable<void> refresh_proxy_routes(AppState& state);

}  // namespace commands
