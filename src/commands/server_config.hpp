#pragma once
// The server list and the server dialog: listing, reading a server's secrets for the
// dialog, adding, editing and deleting. A server's record (in the state file) and its
// secret values (in the vault) are changed together; a failed half is undone.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "secrets/secrets_input.hpp"
#include "store/server_config.hpp"

namespace commands {

std::vector<store::ServerConfig> servers_list(AppState& state);

// The stored values as the dialog edits them; OAuth credentials never leave the vault.
CommandResult<secrets::SecretsInput> server_secrets(AppState& state, const std::string& id);

// Stores a new server under a fresh id; replies with its record.
boost::asio::awaitable<CommandResult<store::ServerConfig>> server_add_inner(AppState& state, std::string name,
                                                                            store::TransportConfig transport,
                                                                            secrets::SecretsInput secrets);

// Replaces the record of config.id and its secrets, then closes its connection so the
// next one uses them. "server_update" also tells the page the server is disconnected.
boost::asio::awaitable<CommandResult<void>> server_update_inner(AppState& state, store::ServerConfig config,
                                                                secrets::SecretsInput secrets);
boost::asio::awaitable<CommandResult<void>> server_update(AppHandle& app, AppState& state, store::ServerConfig config,
                                                          secrets::SecretsInput secrets);

// Closes the connection, removes the record (and the id from auto-restore) and the
// secrets. Saved inputs and flags of the server stay.
boost::asio::awaitable<CommandResult<void>> server_delete_inner(AppState& state, std::string id);
boost::asio::awaitable<CommandResult<void>> server_delete(AppHandle& app, AppState& state, std::string id);

inline constexpr const char* kUnknownServer = "unknown server";

}  // namespace commands
