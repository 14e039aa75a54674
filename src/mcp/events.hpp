#pragma once
// What the connection manager tells the web interface, through one unbounded channel.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace mcp {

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
