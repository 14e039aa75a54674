/*
 * Takes one realtime clock reading per call; a later result is smaller if the clock is stepped
 * back.
 */
#include "rt/clock.hpp"

#include <ctime>

namespace rt {

std::uint64_t unix_millis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace rt
