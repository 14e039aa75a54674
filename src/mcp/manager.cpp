#include "mcp/manager.hpp"

#include "mcp/health.hpp"
#include "mcp/program_path.hpp"
#include "rt/clock.hpp"

namespace mcp {

namespace asio = boost::asio;
using asio::awaitable;

McpManager::McpManager(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking)
    : inner_(std::make_shared<ManagerInner>(std::move(executor), std::move(blocking))) {
  inner_->login_path = login_shell_path;
}

void ManagerInner::emit(McpEvent event) {
  // A test connection is not a server of the list: the page hears nothing about it.
  const std::string& id = std::visit([](const auto& e) -> const std::string& { return e.server_id; }, event);
  if (id.rfind(kTestIdPrefix, 0) == 0) return;
  auto sink = events.lock();
  if (!*sink) return;
  if (std::holds_alternative<ProgressEvent>(event)) (void)(*sink)->offer(std::move(event));
  else if (std::holds_alternative<CatalogChangedEvent>(event)) (void)(*sink)->send_unique(std::move(event));
  else (void)(*sink)->send(std::move(event));
}

void McpManager::set_event_sink(rt::Sender<McpEvent> sender) const { *inner_->events.lock() = std::move(sender); }

void McpManager::set_proxy_bridge(std::shared_ptr<ProxyBridge> bridge) const { *inner_->bridge.lock() = std::move(bridge); }

namespace {

// Free coroutines hold the inner block, so a temporary handle may go before they end.
awaitable<void> cancel_service(mcpkit::RunningService service) { co_await service.cancel(); }

// Stores the session unless the ticket (or, without one, the manager's shutdown) forbids
// it; the check and the insert happen under one hold of the connections lock, and a
// disconnect voids tickets before it takes that lock.
awaitable<rt::Result<void, McpError>> store(std::shared_ptr<ManagerInner> inner, std::string id,
                                            mcpkit::RunningService service, const char* transport,
                                            HealthSettings settings, const ConnectTicket* ticket) {
  std::optional<McpError> refused;
  {
    auto guard = co_await inner->connections_mutex.lock();
    if (ticket) refused = ticket->refusal();
    else if (inner->gate.lock()->shut_down) refused = McpError::transport(kManagerShutDown);
    if (!refused) {
      std::uint64_t generation = ++inner->next_generation;
      // Started under the lock: its first look-up waits for the insert below.
      rt::AbortHandle health = rt::spawn(inner->executor, [inner, id, settings, generation]() {
        return health_loop(inner, id, settings, generation);
      });
      auto it = inner->connections.find(id);
      if (it != inner->connections.end()) {
        Connection old = std::move(it->second);
        it->second = Connection{std::move(service), std::move(health), transport, generation};
        old.health.abort();
        rt::spawn(inner->executor, [s = std::move(old.service)]() { return cancel_service(s); });
      } else {
        inner->connections.emplace(std::move(id),
                                   Connection{std::move(service), std::move(health), transport, generation});
      }
      co_return rt::Result<void, McpError>{};
    }
  }
  // Not stored: the session (and its child) ends here.
  co_await service.cancel();
  co_return rt::err(std::move(*refused));
}

awaitable<void> store_unchecked(std::shared_ptr<ManagerInner> inner, std::string id, mcpkit::RunningService service,
                                const char* transport, HealthSettings settings) {
  auto stored = co_await store(std::move(inner), std::move(id), std::move(service), transport, settings, nullptr);
  (void)stored;  // refused only after shutdown, and the service is cancelled then
}

awaitable<std::optional<std::string>> label_of(std::shared_ptr<ManagerInner> inner, std::string id) {
  auto guard = co_await inner->connections_mutex.lock();
  auto it = inner->connections.find(id);
  if (it == inner->connections.end()) co_return std::nullopt;
  co_return std::string(it->second.transport);
}

awaitable<std::vector<std::string>> ids_of(std::shared_ptr<ManagerInner> inner) {
  auto guard = co_await inner->connections_mutex.lock();
  std::vector<std::string> ids;
  for (const auto& [id, c] : inner->connections) ids.push_back(id);
  co_return ids;
}

awaitable<rt::Result<mcpkit::ClientPeer, McpError>> peer_of(std::shared_ptr<ManagerInner> inner, std::string id) {
  auto guard = co_await inner->connections_mutex.lock();
  auto it = inner->connections.find(id);
  if (it == inner->connections.end()) co_return rt::err(McpError::not_connected(std::move(id)));
  co_return it->second.service.peer();
}

awaitable<void> disconnect_from(std::shared_ptr<ManagerInner> inner, std::string id) {
  // Before the look-up: a connect whose handshake ends after this point stores nothing.
  inner->void_connects(id);
  std::optional<Connection> removed;
  {
    auto guard = co_await inner->connections_mutex.lock();
    auto it = inner->connections.find(id);
    if (it == inner->connections.end()) co_return;
    removed.emplace(std::move(it->second));
    inner->connections.erase(it);
  }
  // Joined before the session closes: a ping of the loop's that the close fails must not
  // be reported once the server is disconnected.
  removed->health.abort();
  std::exception_ptr ended = co_await removed->health.join();
  (void)ended;
  inner->latency.lock()->erase(id);
  co_await removed->service.cancel();
}

awaitable<void> shut_down(std::shared_ptr<ManagerInner> inner) {
  inner->gate.lock()->shut_down = true;
  std::map<std::string, Connection> closing;
  {
    auto guard = co_await inner->connections_mutex.lock();
    closing.swap(inner->connections);
  }
  // Joined, not only aborted: a health task's frame holds the inner block.
  for (auto& [id, c] : closing) c.health.abort();
  for (auto& [id, c] : closing) {
    std::exception_ptr ended = co_await c.health.join();
    (void)ended;
  }
  inner->latency.lock()->clear();
  // Side by side: each may wait for its child to go.
  std::vector<rt::AbortHandle> closes;
  for (auto& [id, c] : closing)
    closes.push_back(rt::spawn(inner->executor, [s = std::move(c.service)]() { return cancel_service(s); }));
  for (auto& close : closes) {
    std::exception_ptr ended = co_await close.join();
    (void)ended;
  }
  // A run's handle holds its session, whose handler holds this block.
  inner->runs.lock()->clear();
  inner->run_tokens.lock()->clear();
  inner->bridge.lock()->reset();
  inner->events.lock()->reset();
}

}  // namespace

awaitable<void> McpManager::store_connection(std::string server_id, mcpkit::RunningService service,
                                             const char* transport) const {
  return store_unchecked(inner_, std::move(server_id), std::move(service), transport, HealthSettings{});
}

awaitable<void> McpManager::store_connection_with(std::string server_id, mcpkit::RunningService service,
                                                  const char* transport, HealthSettings settings) const {
  return store_unchecked(inner_, std::move(server_id), std::move(service), transport, settings);
}

awaitable<rt::Result<void, McpError>> McpManager::store_connection_if(std::string server_id,
                                                                     mcpkit::RunningService service,
                                                                     const char* transport,
                                                                     const ConnectTicket& ticket) const {
  return store(inner_, std::move(server_id), std::move(service), transport, HealthSettings{}, &ticket);
}

awaitable<std::optional<std::string>> McpManager::transport_label(std::string server_id) const {
  return label_of(inner_, std::move(server_id));
}

awaitable<std::vector<std::string>> McpManager::connected_ids() const { return ids_of(inner_); }

awaitable<rt::Result<mcpkit::ClientPeer, McpError>> McpManager::peer(std::string server_id) const {
  return peer_of(inner_, std::move(server_id));
}

awaitable<void> McpManager::disconnect(std::string server_id) const { return disconnect_from(inner_, std::move(server_id)); }

awaitable<void> McpManager::shutdown() const { return shut_down(inner_); }

void McpManager::note_synced(std::string_view server_id) const {
  std::uint64_t latency = 0;
  {
    auto l = inner_->latency.lock();
    if (auto it = l->find(std::string(server_id)); it != l->end()) latency = it->second;
  }
  inner_->emit(HealthEvent{std::string(server_id), latency, rt::unix_millis()});
}

}  // namespace mcp
