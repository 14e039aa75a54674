#include "commands/proxy_commands.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/auto_restore.hpp"
#include "commands/disk_work.hpp"
#include "commands/proxy_engine.hpp"
#include "commands/proxy_token.hpp"
#include "commands/save.hpp"
#include "jsonio/read.hpp"
#include "proxy/slugs.hpp"
#include "telemetry/posthog.hpp"

namespace commands {

using boost::asio::awaitable;

jsonio::ordered_json to_json(const EndpointInfo& e) {
  jsonio::ordered_json j;
  j["serverId"] = jsonio::text_or_null(e.server_id);
  j["name"] = e.name;
  j["slug"] = e.slug;
  j["path"] = e.path;
  j["status"] = e.status;
  j["transportLabel"] = jsonio::text_or_null(e.transport_label);
  return j;
}

jsonio::ordered_json to_json(const ProxyStatus& s) {
  jsonio::ordered_json j;
  j["running"] = s.running;
  j["host"] = s.host;
  j["port"] = s.port;
  j["config"] = store::to_json(s.config);
  j["endpoints"] = jsonio::ordered_json::array();
  for (const auto& e : s.endpoints) j["endpoints"].push_back(to_json(e));
  j["tokenMasked"] = jsonio::text_or_null(s.token_masked);
  j["clients"] = s.clients;
  j["flowsNotRecorded"] = s.flows_not_recorded;
  return j;
}

std::vector<EndpointInfo> endpoints_for(const std::vector<store::ServerConfig>& servers,
                                        const std::vector<std::string>& connected_ids) {
  auto is_connected = [&](const std::string& id) {
    return std::find(connected_ids.begin(), connected_ids.end(), id) != connected_ids.end();
  };
  const bool any = std::any_of(servers.begin(), servers.end(),
                               [&](const store::ServerConfig& s) { return is_connected(s.id); });
  std::vector<EndpointInfo> out;
  out.reserve(servers.size() + 1);
  out.push_back({std::nullopt, "All servers", "", "/mcp/", any ? "connected" : "disconnected", std::nullopt});
  // The same slugs as the route table built from this list, so each path reaches its server.
  std::vector<std::string> names;
  names.reserve(servers.size());
  for (const auto& s : servers) names.push_back(s.name);
  const std::vector<std::string> slugs = proxy::assign_slugs(names);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& s = servers[i];
    out.push_back({s.id, s.name, slugs[i], "/mcp/" + slugs[i], is_connected(s.id) ? "connected" : "disconnected",
                   std::string(s.transport.label())});
  }
  return out;
}

std::optional<std::string> validate_proxy_config(const store::ProxyConfig& config) {
  if (config.port == 0) return "port must be between 1 and 65535";
  const auto& host = config.host_mode;
  if (host != "loopback" && host != "any" && host != "custom") return "unknown host mode " + jsonio::debug_quote(host);
  if (config.auth != "bearer" && config.auth != "none") return "unknown auth mode " + jsonio::debug_quote(config.auth);
  return std::nullopt;
}

namespace {

struct Stored {
  store::ProxyConfig config;
  std::vector<store::ServerConfig> servers;
};

// The data lock may be held by a save through its fsync: it is waited for on the
// blocking pool, as is the vault, whose read decrypts the file.
Stored copy_stored(AppState& state) {
  auto data = state.data.lock();
  return {data->proxy, data->servers};
}

std::optional<std::string> masked_token(AppState& state) {
  auto vault = state.secrets.lock();
  auto stored = vault->get(kProxySecretsId);
  // A vault that cannot be read shows no token; the status itself never fails.
  if (!stored || !*stored || !(*stored)->bearer_token) return std::nullopt;
  return mask_proxy_token(*(*stored)->bearer_token);
}

awaitable<void> remember_auto_start(AppState& state, bool on) {
  auto job = [&state, on] {
    persist_auto_restore(state, [on](store::AutoRestoreConfig& c) { c.auto_start_proxy = on; });
  };
  co_await on_disk(state, std::move(job));
}

// Replaces the settings and saves the document; a failed save puts the old ones back.
CommandResult<void> replace_and_save(AppState& state, store::ProxyConfig config) {
  auto data = state.data.lock();
  store::ProxyConfig old = std::exchange(data->proxy, std::move(config));
  if (auto saved = save_locked(state, *data); !saved) {
    data->proxy = std::move(old);
    return saved;
  }
  return {};
}

}  // namespace

awaitable<ProxyStatus> proxy_status_inner(AppState& state) {
  auto copy_job = [&state] { return copy_stored(state); };
  Stored stored = co_await on_disk(state, std::move(copy_job));
  ProxyStatus status;
  status.running = co_await state.proxy.is_running();
  const auto addr = state.proxy.active_addr();
  if (status.running && addr) {
    status.host = addr->host;
    status.port = addr->port;
  } else {
    status.host = stored.config.effective_host();
    status.port = stored.config.port;
  }
  std::vector<std::string> connected = co_await state.mcp.connected_ids();
  auto vault_job = [&state] { return masked_token(state); };
  status.token_masked = co_await on_disk(state, std::move(vault_job));
  status.endpoints = endpoints_for(stored.servers, connected);
  status.clients = state.proxy.downstream_clients();
  status.flows_not_recorded = state.proxy.flows_not_recorded();
  status.config = std::move(stored.config);
  co_return status;
}

awaitable<CommandResult<ProxyStatus>> proxy_start(AppState& state) {
  auto started = co_await start_proxy_engine(state);
  if (!started) co_return rt::err(std::move(started).error());
  telemetry::posthog::capture("proxy_started", nlohmann::json::object());
  co_await remember_auto_start(state, true);
  ProxyStatus status = co_await proxy_status_inner(state);
  co_return status;
}

awaitable<ProxyStatus> proxy_stop(AppState& state) {
  co_await state.proxy.stop();
  co_await remember_auto_start(state, false);
  ProxyStatus status = co_await proxy_status_inner(state);
  co_return status;
}

awaitable<ProxyStatus> proxy_status(AppState& state) {
  ProxyStatus status = co_await proxy_status_inner(state);
  co_return status;
}

awaitable<CommandResult<ProxyStatus>> proxy_set_config(AppState& state, store::ProxyConfig config) {
  if (auto broken = validate_proxy_config(config)) co_return rt::err(std::move(*broken));
  auto save_job = [&state, &config] { return replace_and_save(state, config); };
  auto saved = co_await on_disk(state, std::move(save_job));
  if (!saved) co_return rt::err(std::move(saved).error());
  // A stopped proxy takes the settings at its next start; a running one restarts with them.
  const bool running = co_await state.proxy.is_running();
  if (running) {
    co_await state.proxy.stop();
    auto restarted = co_await start_proxy_engine(state);
    if (!restarted) co_return rt::err(std::move(restarted).error());
  }
  ProxyStatus status = co_await proxy_status_inner(state);
  co_return status;
}

}  // namespace commands
