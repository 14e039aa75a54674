#include "app/setup_app.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app_config.hpp"
#include "app/event_pumps.hpp"
#include "app/private_data_dir.hpp"
#include "commands/data_dir.hpp"
#include "keychain/secret_service.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "secrets/key_provider.hpp"
#include "secrets/secrets_store.hpp"
#include "store/store.hpp"
#include "telemetry/install_id.hpp"
#include "telemetry/posthog.hpp"
#include "telemetry/posthog_delivery.hpp"
#include "telemetry/switches.hpp"
#include "telemetry/tracing.hpp"
#include "tokens/tokens.hpp"

namespace app {
namespace {

// The encoder is built once per process; building it here keeps that cost out of the
// first command that counts tokens.
void warm_token_encoder() {
  try {
    std::thread([] { (void)tokens::count_tokens(""); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(1);
  }
}

}  // namespace

rt::Result<std::filesystem::path, std::string> app_data_dir() { return commands::app_data_dir(); }

rt::Result<SetupResult, std::string> setup_app(rt::Runtime& runtime, std::shared_ptr<commands::AppHandle> handle) {
  warm_token_encoder();
  auto dir = app_data_dir();
  if (!dir) return rt::err(dir.error());
  // Before anything is written there, so nothing new is made readable by others.
  make_data_dir_private(*dir);
  // Logging starts before anything else is read. The guard is deliberately never destroyed,
  // so the writer and its thread outlive exit(): a joinable thread destroyed there ends the
  // process in std::terminate, and joining it would wait for the disk. Installed once per
  // process; a later call keeps the first.
  static const auto* log_guard = new telemetry::WriterGuard(telemetry::init_tracing(*dir));
  (void)log_guard;

  store::Store store(*dir / "app_state.json");
  store::AppData data = store.load_or_backup();
  telemetry::CRASH_ENABLED = data.ui.crash_reports;
  telemetry::ANALYTICS_ENABLED = data.ui.analytics;
  telemetry::posthog::set_distinct_id(telemetry::install_id(*dir));
  // After the distinct id, so no event can be sent without it.
  telemetry::posthog::install_network_delivery(runtime.executor());

  keychain::SecretServiceClient keychain;
  secrets::KeychainKeyProvider keys(std::string(kIdentifier), *dir / "master.key", *dir / "secrets.enc", keychain);
  auto key = keys.load_or_create();
  if (!key) return rt::err("secrets store unavailable: " + key.error().display());
  secrets::SecretsStore vault(*dir / "secrets.enc", *key);
  key->fill(0);

  auto state = std::make_shared<commands::AppState>(std::move(store), std::move(data), std::move(vault),
                                                    mcp::McpManager(runtime));

  // The manager reaches the proxy's clients through the bridge; the proxy's endpoints
  // serve their sessions with its handler.
  state->mcp.set_proxy_bridge(std::make_shared<proxy::ProxyState>(state->proxy));
  state->proxy.set_handler_maker(proxy::handler::proxy_handler_maker());
  // Bounded: any client that reaches the port can make flows.
  auto [proxy_sender, proxy_receiver] = rt::bounded_channel<proxy::ProxyEvent>(proxy::kFlowEventsWaiting);
  state->proxy.set_event_sink(std::move(proxy_sender));
  boost::asio::co_spawn(runtime.executor(), forward_proxy_events(std::move(proxy_receiver), handle),
                        boost::asio::detached);
  // Bounded for what servers send (progress, catalog changes); see mcp/events.hpp.
  auto [sender, receiver] = rt::bounded_channel<mcp::McpEvent>(mcp::kEventsWaiting);
  auto order = std::make_shared<EventOrder>([count = receiver.send_count()] { return count.value(); });
  state->mcp.set_event_sink(std::move(sender));
  boost::asio::co_spawn(runtime.executor(), forward_mcp_events(std::move(receiver), std::move(handle), order),
                        boost::asio::detached);
  return SetupResult{std::move(state), std::move(order)};
}

}  // namespace app
