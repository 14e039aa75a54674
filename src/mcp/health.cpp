#include "mcp/health.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/clock.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> cancel_detached(mcpkit::RunningService service) { co_await service.cancel(); }

// Removes the connection if it is still the one this task watches.
asio::awaitable<void> drop_connection(std::shared_ptr<ManagerInner> inner, const std::string& id,
                                      std::uint64_t generation) {
  auto guard = co_await inner->connections_mutex.lock();
  auto it = inner->connections.find(id);
  if (it == inner->connections.end() || it->second.generation != generation) co_return;
  Connection removed = std::move(it->second);
  inner->connections.erase(it);
  inner->latency.lock()->erase(id);
  rt::spawn(inner->executor, [s = std::move(removed.service)]() { return cancel_detached(s); });
  // removed.health is this task's own handle: dropped, not aborted.
}

}  // namespace

asio::awaitable<void> health_loop(std::shared_ptr<ManagerInner> inner, std::string server_id,
                                  HealthSettings settings, std::uint64_t generation) {
  std::uint32_t failures = 0;
  bool announce_connected = true;
  for (;;) {
    mcpkit::ClientPeer peer;
    {
      auto guard = co_await inner->connections_mutex.lock();
      auto it = inner->connections.find(server_id);
      if (it == inner->connections.end() || it->second.generation != generation) co_return;
      peer = it->second.service.peer();
    }
    auto started = std::chrono::steady_clock::now();
    auto pong = co_await peer.ping(settings.ping_limit);
    if (pong) {
      auto latency = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
      (*inner->latency.lock())[server_id] = latency;
      if (failures > 0 || announce_connected) inner->emit(StatusEvent{server_id, "connected", std::nullopt});
      failures = 0;
      announce_connected = false;
      inner->emit(HealthEvent{server_id, latency, rt::unix_millis()});
    } else {
      std::string detail = pong.error().is_timeout()
                               ? "ping timed out after " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings.ping_limit).count()) + "s"
                               : pong.error().display();
      ++failures;
      if (failures < settings.failure_limit) {
        inner->emit(StatusEvent{server_id, "degraded", detail});
      } else {
        inner->emit(StatusEvent{server_id, "error", detail});
        co_await drop_connection(inner, server_id, generation);
        co_return;
      }
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, settings.interval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace mcp
