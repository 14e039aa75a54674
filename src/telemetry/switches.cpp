#include "telemetry/switches.hpp"

namespace telemetry {

// Until start-up copies the saved preferences: the preference defaults.
std::atomic<bool> CRASH_ENABLED{true};
std::atomic<bool> ANALYTICS_ENABLED{false};

}  // namespace telemetry
