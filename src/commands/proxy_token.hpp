#pragma once
// The proxy's bearer token: "mcp_zv_" and 24 lower-case hex digits, kept in the vault as
// the bearer token of the reserved bundle "__proxy__".

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "proxy/proxy_state.hpp"

namespace commands {

inline constexpr std::string_view kProxySecretsId = "__proxy__";

// A new token from the system's secure random source. Never fails.
std::string generate_proxy_token();
// "mcp_zv_…" and the token's last four characters: enough to tell one token from another, never
// enough to use one.
std::string mask_proxy_token(std::string_view token);
// The stored token, made and stored first when there is none. The vault stays locked
// throughout, so overlapping callers make at most one. Texts: the vault's, or
// "failed to store proxy token: {}".
CommandResult<std::string> ensure_proxy_token(AppState& state);
// The same, numbered under the vault lock (see AppState::vault_reads), for installing.
CommandResult<proxy::Ordered<std::string>> ensure_proxy_token_numbered(AppState& state);
// A number taken under the vault lock without reading it: for installing "no token".
std::uint64_t vault_read_number(AppState& state);
// Makes and stores a new token, then installs it as the proxy's working copy, running or
// not. A failed store keeps the old token in both places.
CommandResult<std::string> proxy_token_regenerate(AppState& state);

}  // namespace commands
