#include "commands/server_config.hpp"

#include <algorithm>

#include "commands/auto_restore.hpp"
#include "commands/flow_creds.hpp"
#include "commands/proxy_routes.hpp"
#include "commands/save.hpp"
#include "commands/server_secrets.hpp"
#include "commands/server_status.hpp"
#include "logging/logging.hpp"
#include "rt/uuid.hpp"

namespace commands {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

std::vector<store::ServerConfig>::iterator find_server(store::AppData& data, const std::string& id) {
  return std::find_if(data.servers.begin(), data.servers.end(), [&](const store::ServerConfig& s) { return s.id == id; });
}

void log_rollback_failure(const std::string& id, const std::string& error) {
  logging::error("rollback save failed", {{"server_id", id}, {"error", error}});
}

}  // namespace

std::vector<store::ServerConfig> servers_list(AppState& state) { return state.data.lock()->servers; }

CommandResult<secrets::SecretsInput> server_secrets(AppState& state, const std::string& id) {
  auto vault = state.secrets.lock();
  auto found = vault->get(id);
  if (!found) return rt::err(found.error().display());
  secrets::SecretBundle bundle = std::move(*found).value_or(secrets::SecretBundle{});
  secrets::SecretsInput reply;
  reply.bearer_token = std::move(bundle.bearer_token);
  reply.headers = std::move(bundle.headers);
  reply.env = std::move(bundle.env);
  return reply;
}

awaitable<CommandResult<store::ServerConfig>> server_add_inner(AppState& state, std::string name,
                                                               store::TransportConfig transport,
                                                               secrets::SecretsInput secrets) {
  auto creds = co_await resolve_flow_creds(state.oauth, secrets.oauth_flow_id);
  if (!creds) co_return rt::err(std::move(creds).error());
  secrets::SecretBundle bundle = merged_bundle(std::move(secrets), std::nullopt, std::move(*creds));
  store::ServerConfig record{rt::uuid_v4(), std::move(name), std::move(transport)};
  {
    auto data = state.data.lock();
    data->servers.push_back(record);
    if (auto saved = save_locked(state, *data); !saved) {
      data->servers.pop_back();
      co_return rt::err(std::move(saved).error());
    }
  }
  {
    auto vault = state.secrets.lock();
    if (auto stored = vault->set(record.id, bundle); !stored) {
      // Undone under the vault lock, so no other command sees the server without secrets.
      auto data = state.data.lock();
      std::erase_if(data->servers, [&](const store::ServerConfig& s) { return s.id == record.id; });
      if (auto saved = save_locked(state, *data); !saved) log_rollback_failure(record.id, saved.error());
      co_return rt::err("failed to store secrets: " + stored.error().display());
    }
  }
  co_await refresh_proxy_routes(state);
  co_return record;
}

awaitable<CommandResult<void>> server_update_inner(AppState& state, store::ServerConfig config,
                                                   secrets::SecretsInput secrets) {
  auto creds = co_await resolve_flow_creds(state.oauth, secrets.oauth_flow_id);
  if (!creds) co_return rt::err(std::move(creds).error());
  std::optional<secrets::SecretBundle> stored;
  {
    auto vault = state.secrets.lock();
    auto found = vault->get(config.id);
    if (found) stored = std::move(*found);  // unreadable counts as nothing stored
  }
  secrets::SecretBundle bundle = merged_bundle(std::move(secrets), stored, std::move(*creds));
  const std::string id = config.id;
  store::ServerConfig old;
  {
    auto data = state.data.lock();
    auto it = find_server(*data, id);
    if (it == data->servers.end()) co_return rt::err(std::string(kUnknownServer));
    old = std::exchange(*it, std::move(config));
    if (auto saved = save_locked(state, *data); !saved) {
      *find_server(*data, id) = std::move(old);
      co_return rt::err(std::move(saved).error());
    }
  }
  {
    auto vault = state.secrets.lock();
    if (auto written = vault->set(id, bundle); !written) {
      auto data = state.data.lock();
      if (auto it = find_server(*data, id); it != data->servers.end()) *it = std::move(old);
      if (auto saved = save_locked(state, *data); !saved) log_rollback_failure(id, saved.error());
      co_return rt::err("failed to store secrets: " + written.error().display());
    }
  }
  co_await state.mcp.disconnect(id);
  co_await refresh_proxy_routes(state);
  co_return CommandResult<void>{};
}

awaitable<CommandResult<void>> server_update(AppHandle& app, AppState& state, store::ServerConfig config,
                                             secrets::SecretsInput secrets) {
  const std::string id = config.id;
  auto done = co_await server_update_inner(state, std::move(config), std::move(secrets));
  if (done) emit_status_with_transport(app, id, "disconnected", std::nullopt);
  co_return done;
}

awaitable<CommandResult<void>> server_delete_inner(AppState& state, std::string id) {
  co_await state.mcp.disconnect(id);
  {
    auto data = state.data.lock();
    auto it = find_server(*data, id);
    if (it == data->servers.end()) co_return rt::err(std::string(kUnknownServer));
    const auto index = it - data->servers.begin();
    store::ServerConfig removed = std::move(*it);
    data->servers.erase(it);
    auto& auto_list = data->auto_restore.auto_connect_servers;
    const std::size_t listed = auto_list.size();
    std::erase(auto_list, id);
    if (auto saved = save_locked(state, *data); !saved) {
      data->servers.insert(data->servers.begin() + index, std::move(removed));
      if (auto_list.size() < listed) auto_restore_add_server(auto_list, id);
      co_return rt::err(std::move(saved).error());
    }
  }
  {
    auto vault = state.secrets.lock();
    if (auto gone = vault->remove(id); !gone)
      logging::warn("failed to remove secrets", {{"server_id", id}, {"error", gone.error().display()}});
  }
  // A connect whose handshake ended between the first disconnect and the removal stored
  // its session meanwhile.
  co_await state.mcp.disconnect(id);
  co_await refresh_proxy_routes(state);
  co_return CommandResult<void>{};
}

awaitable<CommandResult<void>> server_delete(AppHandle& app, AppState& state, std::string id) {
  auto done = co_await server_delete_inner(state, id);
  if (done) emit_status_with_transport(app, id, "disconnected", std::nullopt);
  co_return done;
}

}  // namespace commands
