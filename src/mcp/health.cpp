#include "mcp/health.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/clock.hpp"

namespace mcp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> cancel_detached(mcpkit::RunningService service) { co_await service.cancel(); }

// Removes the connection if it is still the one this task watches; `last`, when given,
// is emitted only then (under the lock, so a disconnect or a newer connection racing
// with the end hears nothing of it).
asio::awaitable<void> drop_connection(std::shared_ptr<ManagerInner> inner, const std::string& id,
                                      std::uint64_t generation, std::optional<StatusEvent> last = std::nullopt) {
  auto guard = co_await inner->connections_mutex.lock();
  auto it = inner->connections.find(id);
  if (it == inner->connections.end() || it->second.generation != generation) co_return;
  if (last) inner->emit(std::move(*last));
  Connection removed = std::move(it->second);
  inner->connections.erase(it);
  inner->latency.lock()->erase(id);
  rt::spawn(inner->executor, [s = std::move(removed.service)]() { return cancel_detached(s); });
  // removed.health is this task's own handle: dropped, not aborted.
}

// Waits the interval between pings; true when the session ended meanwhile, which no
// later ping could mend.
asio::awaitable<bool> sleep_unless_closed(const mcpkit::ClientPeer& peer, std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  auto slept = timer.async_wait(asio::use_awaitable);
  auto closed = peer.session()->wait_closed();
  auto first = co_await (std::move(slept) || std::move(closed));
  co_return first.index() == 1;
}

// A session whose transport has closed cannot recover: "error" at once, not after the
// failures a slow server is allowed, with how the server's process ended when it ran one
// (known once the session has reaped it), and the connection goes.
asio::awaitable<void> report_closed(std::shared_ptr<ManagerInner> inner, const std::string& id,
                                    const mcpkit::ClientPeer& peer, std::uint64_t generation) {
  co_await peer.session()->wait_closed();
  auto exit = peer.session()->process_exit();
  std::string detail = exit ? "server process ended: " + *exit : mcpkit::RequestError::closed().display();
  StatusEvent last{id, "error", std::move(detail)};
  co_await drop_connection(std::move(inner), id, generation, std::move(last));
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
    if (!pong && peer.session()->is_closed()) {
      co_await report_closed(inner, server_id, peer, generation);
      co_return;
    }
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
    auto ended = co_await sleep_unless_closed(peer, settings.interval);
    if (ended) {
      co_await report_closed(inner, server_id, peer, generation);
      co_return;
    }
  }
}

}  // namespace mcp
