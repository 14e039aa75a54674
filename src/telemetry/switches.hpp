#pragma once
// The two process-wide telemetry switches. Set at start-up from the saved preferences
// and by the preferences command after a successful save; read anywhere without a lock.

#include <atomic>

namespace telemetry {

// Crash reports and front-end error reports are sent only while this is true.
extern std::atomic<bool> CRASH_ENABLED;
// Usage events are sent only while this is true.
extern std::atomic<bool> ANALYTICS_ENABLED;

}  // namespace telemetry
