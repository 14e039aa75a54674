#pragma once
// The shared state behind every McpManager handle. The blocking locks after
// `connections` are held for a few map operations only, never across a wait; the lock
// order is `connections` before `latency` and `gate`, never the reverse.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/bridge.hpp"
#include "mcp/connect_ticket.hpp"
#include "mcp/events.hpp"
#include "mcpkit/client.hpp"
#include "rt/async_mutex.hpp"
#include "rt/channel.hpp"
#include "rt/guarded.hpp"
#include "rt/spawn.hpp"

namespace mcp {

// Ids of the connections a server test makes start with this; they emit no events.
inline constexpr const char* kTestIdPrefix = "__test__";

// One live upstream session.
struct Connection {
  mcpkit::RunningService service;
  rt::AbortHandle health;
  const char* transport;  // "stdio" or "http"
  // Tells this connection apart from a later one stored under the same id, so a health
  // task that outlived its connection never removes the newer one.
  std::uint64_t generation;
};

// A tool run started from the front end, for cancellation.
struct RunHandle {
  mcpkit::ClientPeer peer;
  mcpkit::RequestId request_id;
};

struct HealthSettings {
  std::chrono::milliseconds interval{std::chrono::seconds(30)};
  std::chrono::milliseconds ping_limit{std::chrono::seconds(10)};
  std::uint32_t failure_limit = 3;
};

struct ManagerInner {
  ManagerInner(boost::asio::any_io_executor ex, boost::asio::any_io_executor blocking)
      : executor(std::move(ex)), blocking_executor(std::move(blocking)) {}

  // Sends the event if a sink is installed; drops it otherwise. Never waits.
  void emit(McpEvent event);
  // Voids the tickets of the id's connects under way (see ConnectTicket).
  void void_connects(const std::string& server_id);

  rt::AsyncMutex connections_mutex;
  std::map<std::string, Connection> connections;  // under connections_mutex
  rt::Guarded<std::optional<rt::Sender<McpEvent>>> events;
  rt::Guarded<std::map<std::string, std::uint64_t>> latency;
  rt::Guarded<std::map<std::string, RunHandle>> runs;
  rt::Guarded<std::set<std::string>> run_tokens;
  rt::Guarded<std::shared_ptr<ProxyBridge>> bridge;
  // Taken inside `connections` or the application's data lock, never the other way round.
  rt::Guarded<ConnectGate> gate;

  boost::asio::any_io_executor executor;
  // For calls that block a thread (the login-shell probe), so no worker is held by them.
  boost::asio::any_io_executor blocking_executor;
  std::atomic<std::uint64_t> next_generation{0};
  // The login shell's PATH for stdio children; blocking, run on blocking_executor.
  // Replaced only before the first connect (tests give a fixed answer).
  std::function<std::optional<std::string>()> login_path;
};

}  // namespace mcp
