#pragma once
// The server dialog's browser sign-in: start it (and open the authorization page), poll
// it, abandon it.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "jsonio/write.hpp"

namespace commands {

// {"flowId", "authUrl"} once the sign-in runs and the page was handed to the browser. A
// browser that cannot be opened is only logged: the dialog shows the address too.
boost::asio::awaitable<CommandResult<jsonio::ordered_json>> oauth_start(AppHandle& app, AppState& state,
                                                                        std::string url);
// null while running (or for an unknown id), true once credentials are ready; a failed
// sign-in is reported by one poll, which forgets it.
boost::asio::awaitable<CommandResult<jsonio::ordered_json>> oauth_poll(AppState& state, std::string flow_id);
boost::asio::awaitable<void> oauth_cancel(AppState& state, std::string flow_id);

}  // namespace commands
