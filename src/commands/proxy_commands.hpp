#pragma once
// The commands through which the page runs the proxy: start, stop, status and a change of
// its settings. Each answers with the same status record, built fresh from the proxy
// state, the stored settings, the vault and the connection manager.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "jsonio/write.hpp"
#include "store/records.hpp"
#include "store/server_config.hpp"

namespace commands {

// One endpoint as the page lists it: the aggregate one has no server id and no transport.
struct EndpointInfo {
  std::optional<std::string> server_id;
  std::string name;
  std::string slug;
  std::string path;
  std::string status;  // "connected" or "disconnected"
  std::optional<std::string> transport_label;
  bool operator==(const EndpointInfo&) const = default;
};

// "serverId", "name", "slug", "path", "status", "transportLabel".
jsonio::ordered_json to_json(const EndpointInfo& e);

struct ProxyStatus {
  bool running = false;
  // The bound address while running, else the address the stored settings would bind.
  std::string host;
  std::uint16_t port = 0;
  store::ProxyConfig config;
  std::vector<EndpointInfo> endpoints;
  std::optional<std::string> token_masked;
  std::vector<std::string> clients;
  // Flows the recorder dropped since the process started: a page that loads anew learns
  // the count here, not only from the next "proxy-flows-stale".
  std::uint64_t flows_not_recorded = 0;
  bool operator==(const ProxyStatus&) const = default;
};

// "running", "host", "port", "config", "endpoints", "tokenMasked", "clients", "flowsNotRecorded".
jsonio::ordered_json to_json(const ProxyStatus& s);

// "All servers" at "/mcp/" first, then one entry per server in order, with the slugs the
// route table gives them. Only ids of listed servers count as connected. Pure.
std::vector<EndpointInfo> endpoints_for(const std::vector<store::ServerConfig>& servers,
                                        const std::vector<std::string>& connected_ids);

// The text of the first broken rule: port, then host mode, then auth mode.
std::optional<std::string> validate_proxy_config(const store::ProxyConfig& config);

// The status as the proxy state, the settings and the vault show it now. Never fails:
// a vault that cannot be read shows no token.
boost::asio::awaitable<ProxyStatus> proxy_status_inner(AppState& state);

// Starts the listener from the stored settings; on success sends "proxy_started" and
// remembers to start it at the next launch. Fails with the start's or the token's text.
boost::asio::awaitable<CommandResult<ProxyStatus>> proxy_start(AppState& state);
// Stops it (running or not) and remembers not to start it at launch. Never fails.
boost::asio::awaitable<ProxyStatus> proxy_stop(AppState& state);
boost::asio::awaitable<ProxyStatus> proxy_status(AppState& state);
// Validates and saves the settings; a running proxy is restarted with them. A failed
// validation or save changes nothing; a failed restart leaves them saved and the proxy
// stopped.
boost::asio::awaitable<CommandResult<ProxyStatus>> proxy_set_config(AppState& state, store::ProxyConfig config);

}  // namespace commands
