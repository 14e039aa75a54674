#pragma once
// What the connection manager tells the web interface, through one channel. A server
// decides how many progress and catalog notifications it sends, so that channel is bounded
// for them: past kEventsWaiting waiting events a progress event is dropped (the page shows
// only the newest progress of a run, and the run's answer ends it), and a catalog change is
// not queued while the same one waits. Health and status events come from the manager's
// own loops, at a pace it sets, and always go.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace mcp {

inline constexpr std::size_t kEventsWaiting = 256;
// What a progress event keeps of the server's texts: the page shows a line of it.
inline constexpr std::size_t kProgressMessageBytes = 1024;
inline constexpr std::size_t kProgressTokenBytes = 256;

struct ProgressEvent {
  std::string server_id;
  std::string token;  // a numeric progress token in its decimal form
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
  bool operator==(const ProgressEvent&) const = default;
};

struct HealthEvent {
  std::string server_id;
  std::uint64_t latency_ms = 0;
  std::uint64_t last_synced_ms = 0;
  bool operator==(const HealthEvent&) const = default;
};

// "connected", "degraded" or "error" from the health loop.
struct StatusEvent {
  std::string server_id;
  std::string status;
  std::optional<std::string> detail;
  bool operator==(const StatusEvent&) const = default;
};

// kind: "tools", "prompts" or "resources".
struct CatalogChangedEvent {
  std::string server_id;
  std::string kind;
  bool operator==(const CatalogChangedEvent&) const = default;
};

using McpEvent = std::variant<ProgressEvent, HealthEvent, StatusEvent, CatalogChangedEvent>;

}  // namespace mcp
