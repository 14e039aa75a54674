#pragma once
// What the proxy tells the web interface, through one channel. Flows are offered to it and
// dropped while kFlowEventsWaiting of them wait (a flood of refusals must not queue without
// end); the flow log stays the truth and the page re-reads it. Status events always go.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "jsonio/write.hpp"

namespace proxy {

// One recorded exchange as the interface lists it (the stored flow without its bodies).
struct FlowSummary {
  std::uint64_t id = 0;
  std::uint64_t ts_ms = 0;
  std::optional<std::string> server_id;  // none when no single server served it
  std::string server_name;
  std::string slug;
  std::string client;
  std::string method;
  std::uint16_t status = 0;
  std::uint64_t ms = 0;
  std::array<std::uint64_t, 3> timing{};
  std::uint64_t tokens = 0;
  std::string direction;  // "in" or "out"
  bool operator==(const FlowSummary&) const = default;
};

// Keys in the interface's fixed order; "serverId" is always present (null when none).
jsonio::ordered_json to_json(const FlowSummary& f);

inline constexpr std::size_t kFlowEventsWaiting = 256;

struct FlowEvent {
  FlowSummary summary;
  // Flows the recorder had dropped by the time this one was stored (ProxyState::record_flow).
  std::uint64_t not_recorded = 0;
  bool operator==(const FlowEvent&) const = default;
};

struct StatusEvent {
  std::string host;
  std::uint16_t port = 0;
  bool running = false;
  bool operator==(const StatusEvent&) const = default;
};

using ProxyEvent = std::variant<FlowEvent, StatusEvent>;

}  // namespace proxy
