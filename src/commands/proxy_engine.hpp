#pragma once
// Starting the proxy from the saved settings: the token (unless auth is "none"), the route
// table from the server list and the connected ids, then the listener.

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"

namespace commands {

// The token's or the start's failure text, unchanged.
boost::asio::awaitable<CommandResult<void>> start_proxy_engine(AppState& state);

}  // namespace commands
