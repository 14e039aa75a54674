#pragma once
// Handing the credentials of a finished sign-in to the server commands, once.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "oauth/flows.hpp"

namespace commands {

// No flow id: no credentials. A finished sign-in's credentials are taken out of the
// registry; a failed one is removed and reported; a pending or unknown one is refused.
boost::asio::awaitable<CommandResult<std::optional<secrets::OAuthCreds>>> resolve_flow_creds(
    oauth::OAuthFlows flows, std::optional<std::string> flow_id);

inline constexpr const char* kSignInNotCompleted =
    "authorization not completed \xE2\x80\x94 finish the sign-in in the browser first";

}  // namespace commands
