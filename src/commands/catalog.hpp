#pragma once
// "server_catalog": everything a connected server offers, with token counts.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "jsonio/write.hpp"

namespace commands {

// The catalog as the front end receives it (its JSON text), or "not connected: {id}" / "protocol: {}".
// A listing refreshes the server's health display.
boost::asio::awaitable<CommandResult<jsonio::JsonText>> server_catalog(AppState& state, std::string id);

}  // namespace commands
