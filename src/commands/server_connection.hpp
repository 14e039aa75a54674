#pragma once
// Bringing configured servers up and down: connecting a saved server, testing a
// definition the user is still editing (connect once, then drop it), disconnecting.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "secrets/secrets_input.hpp"
#include "store/server_config.hpp"

namespace commands {

// "connecting", then "connected" (with its transport) or "error"; on success the id
// joins the servers restored at launch. A disconnect, edit or delete of the server made
// while it connects wins: the connect then stores nothing, leaves auto-restore alone,
// sends no closing event (the later action sends its own) and fails with
// mcp::kConnectVoided, or "unknown server" when the server is gone.
boost::asio::awaitable<CommandResult<void>> server_connect(AppHandle& app, AppState& state, std::string id);

// Connects under a temporary "__test__…" id and always disconnects it again before
// replying with the transport label. Sends no event and changes no setting.
boost::asio::awaitable<CommandResult<std::string>> server_test(AppState& state, store::TransportConfig transport,
                                                               secrets::SecretsInput secrets,
                                                               std::optional<std::string> server_id);

// Never fails: "disconnected" is sent and the id leaves auto-restore either way.
boost::asio::awaitable<void> server_disconnect(AppHandle& app, AppState& state, std::string id);

// An OAuth server: its stored credentials refreshed and written back to the vault before
// the connect is tried, then the connect with them (under `ticket` when given).
boost::asio::awaitable<CommandResult<void>> connect_oauth_persist_first(AppState& state, std::string id,
                                                                        std::string url,
                                                                        secrets::SecretBundle bundle,
                                                                        const mcp::ConnectTicket* ticket = nullptr);
// A test of an OAuth definition: with a sign-in's flow id its fresh credentials (left in
// the registry for the save that follows), else the stored ones of `server_id`,
// refreshed and written back as a connect would.
boost::asio::awaitable<CommandResult<void>> test_oauth_connect(AppState& state, std::string test_id,
                                                               std::string url, std::optional<std::string> flow_id,
                                                               std::optional<std::string> server_id);

// "__test__" and a fresh UUID.
std::string new_test_id();

inline constexpr const char* kBearerNotStored =
    "bearer token required but not stored \xE2\x80\x94 edit the server to set it";
inline constexpr const char* kBearerNotProvided = "bearer token required but not provided";
inline constexpr const char* kNotAuthorizedYet =
    "not authorized yet \xE2\x80\x94 run Connect & authorize in the server dialog";

}  // namespace commands
