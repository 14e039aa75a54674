#pragma once
// Usage events. Sent only while ANALYTICS_ENABLED is on, only for the allowed event
// names, from a background task whose outcome is ignored.

#include <string_view>

#include <nlohmann/json.hpp>

namespace telemetry::posthog {

// Returns at once and never fails; the caller does not wait for the send.
void capture(std::string_view event, nlohmann::json properties);

}  // namespace telemetry::posthog
