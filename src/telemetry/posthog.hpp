#pragma once
// Usage events. Sent only while ANALYTICS_ENABLED is on, only for the allowed event
// names, and only once the installation's distinct id is known; each from a task of
// its own whose outcome is ignored.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace telemetry::posthog {

// "server_connected", "tool_run", "proxy_started" and "brief_exported", exactly.
bool is_allowed_event(std::string_view event);

// Set once, at start-up; later calls change nothing.
void set_distinct_id(std::string id);

// Delivers one finished event body ({"api_key", "distinct_id", "event", "properties"});
// installed once by the start-up code that owns the network client. It must return at
// once, starting the send in a task of its own. Until one is installed, events that
// pass every check are dropped.
using Delivery = std::function<void(nlohmann::json body)>;
void set_delivery(Delivery delivery);

// Returns at once and never fails; the caller does not wait for the send.
void capture(std::string_view event, nlohmann::json properties);

// The project key sent with every event: a build setting.
#ifndef ZARVO_ANALYTICS_KEY
#define ZARVO_ANALYTICS_KEY ""
#endif
inline constexpr const char* kProjectKey = ZARVO_ANALYTICS_KEY;

}  // namespace telemetry::posthog
