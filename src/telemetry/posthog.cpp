#include "telemetry/posthog.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "telemetry/switches.hpp"

namespace telemetry::posthog {

namespace {

struct Shared {
  std::mutex mutex;
  std::optional<std::string> distinct_id;
  Delivery delivery;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

bool is_allowed_event(std::string_view event) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"server_connected", "tool_run", "proxy_started",
                                                               "brief_exported"};
  for (auto name : kAllowed)
    if (event == name) return true;
  return false;
}

void set_distinct_id(std::string id) {
  std::lock_guard lock(shared().mutex);
  if (!shared().distinct_id) shared().distinct_id = std::move(id);
}

void set_delivery(Delivery delivery) {
  std::lock_guard lock(shared().mutex);
  shared().delivery = std::move(delivery);
}

void capture(std::string_view event, nlohmann::json properties) {
  if (!ANALYTICS_ENABLED.load(std::memory_order_relaxed) || !is_allowed_event(event)) return;
  Delivery delivery;
  std::string distinct_id;
  {
    std::lock_guard lock(shared().mutex);
    if (!shared().distinct_id || !shared().delivery) return;
    distinct_id = *shared().distinct_id;
    delivery = shared().delivery;
  }
  if (!properties.is_object()) properties = nlohmann::json::object();
  properties["$lib"] = "mcp-zarvo";
  properties["$lib_version"] = "1.0.2";
  nlohmann::json body = {{"api_key", kProjectKey},
                         {"distinct_id", std::move(distinct_id)},
                         {"event", std::string(event)},
                         {"properties", std::move(properties)}};
  // Usage events never get in the caller's way, whatever the delivery does.
  try {
    delivery(std::move(body));
  } catch (const std::exception&) {
  }
}

}  // namespace telemetry::posthog
