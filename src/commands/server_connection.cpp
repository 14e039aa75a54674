#include "commands/server_connection.hpp"

#include <algorithm>

#include "commands/auto_restore.hpp"
#include "commands/save.hpp"
#include "commands/server_config.hpp"
#include "commands/server_secrets.hpp"
#include "commands/server_status.hpp"
#include "logging/logging.hpp"
#include "mcp/manager.hpp"
#include "rt/uuid.hpp"
#include "telemetry/posthog.hpp"

namespace commands {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

std::optional<store::ServerConfig> configured(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  for (const auto& s : data->servers)
    if (s.id == id) return s;
  return std::nullopt;
}

// Adds the id to the servers restored at launch, in the same step as seeing that it is
// still configured, so a delete cannot slip in between. False when it is gone.
bool remember_if_configured(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  bool listed = std::any_of(data->servers.begin(), data->servers.end(),
                            [&](const store::ServerConfig& s) { return s.id == id; });
  if (!listed) return false;
  auto_restore_add_server(data->auto_restore.auto_connect_servers, id);
  if (auto saved = save_locked(state, *data); !saved)
    logging::warn("best-effort auto-restore save failed", {{"error", saved.error()}});
  return true;
}

CommandResult<void> mapped(const mcp::McpError& e) { return rt::err(map_connect_error(e.display())); }

// One connect through the manager, by transport. `token` and `headers` are what this
// connect may send; OAuth servers send neither.
awaitable<CommandResult<void>> connect_by_transport(AppState& state, const std::string& id,
                                                    const store::TransportConfig& transport,
                                                    const secrets::SecretBundle& bundle,
                                                    std::optional<std::string> token,
                                                    const char* missing_token_text) {
  if (const auto* stdio = transport.stdio()) {
    auto done = co_await state.mcp.connect_stdio(id, stdio->command, stdio->args, bundle.env);
    if (!done) co_return mapped(done.error());
    co_return CommandResult<void>{};
  }
  const auto& http = *transport.http();
  switch (http.auth) {
    case store::AuthKind::Bearer:
      if (!token) co_return rt::err(std::string(missing_token_text));
      [[fallthrough]];
    case store::AuthKind::None: {
      auto done = co_await state.mcp.connect_http(id, http.url, std::move(token), bundle.headers);
      if (!done) co_return mapped(done.error());
      co_return CommandResult<void>{};
    }
    case store::AuthKind::OAuth:
      break;
  }
  if (!bundle.oauth) co_return rt::err(std::string(kNotAuthorizedYet));
  co_return rt::err(std::string("OAuth connections are not available in this build"));
}

}  // namespace

std::string new_test_id() { return mcp::kTestIdPrefix + rt::uuid_v4(); }

awaitable<CommandResult<void>> server_connect(AppHandle& app, AppState& state, std::string id) {
  auto server = configured(state, id);
  if (!server) co_return rt::err(std::string(kUnknownServer));
  emit_status_with_transport(app, id, "connecting", std::nullopt);
  secrets::SecretBundle bundle = bundle_for(state, id);
  std::optional<std::string> token = bundle.bearer_token;
  auto done = co_await connect_by_transport(state, id, server->transport, bundle, std::move(token), kBearerNotStored);
  if (done && !remember_if_configured(state, id)) {
    // Deleted while the handshake ran: the connection must not outlive its server. (A
    // delete that removes the record after this check disconnects it again itself.)
    co_await state.mcp.disconnect(id);
    done = rt::err(std::string(kUnknownServer));
  }
  if (!done) {
    emit_status_with_transport(app, id, "error", std::nullopt);
    co_return done;
  }
  auto label = co_await state.mcp.transport_label(id);
  emit_status_with_transport(app, id, "connected", std::move(label));
  nlohmann::json props = {{"transport", server->transport.label()}};
  telemetry::posthog::capture("server_connected", std::move(props));
  co_return CommandResult<void>{};
}

awaitable<CommandResult<std::string>> server_test(AppState& state, store::TransportConfig transport,
                                                  secrets::SecretsInput secrets, std::optional<std::string> server_id) {
  (void)server_id;  // names the stored sign-in an OAuth test may use
  const std::string test_id = new_test_id();
  std::optional<std::string> token = secrets.bearer_token;
  secrets::SecretBundle bundle = merged_bundle(std::move(secrets), std::nullopt, std::nullopt);
  auto done = co_await connect_by_transport(state, test_id, transport, bundle, std::move(token), kBearerNotProvided);
  std::optional<std::string> label;
  if (done) label = co_await state.mcp.transport_label(test_id);
  co_await state.mcp.disconnect(test_id);
  if (!done) co_return rt::err(std::move(done).error());
  co_return label.value_or(transport.label());
}

awaitable<void> server_disconnect(AppHandle& app, AppState& state, std::string id) {
  co_await state.mcp.disconnect(id);
  emit_status_with_transport(app, id, "disconnected", std::nullopt);
  persist_auto_restore(state, [&](store::AutoRestoreConfig& c) { std::erase(c.auto_connect_servers, id); });
}

}  // namespace commands
