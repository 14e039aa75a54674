#pragma once
#include <cstdint>

namespace rt {

// Wall-clock milliseconds since the UNIX epoch: whole seconds × 1000 plus the
// sub-second nanoseconds ÷ 1,000,000; 0 when the clock is set before the epoch.
std::uint64_t unix_millis();

}  // namespace rt
