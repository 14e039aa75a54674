#pragma once
// The test process's resident memory, for bounds on what a hostile peer can make it hold.

#include <cstddef>
#include <fstream>
#include <string>

namespace testing_support {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
inline std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

inline std::size_t rss_bytes() { return status_bytes("VmRSS"); }

// Starts the peak over again from the current resident size, so peak_rss_bytes() tells what
// the steps after the call took at their worst.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline std::size_t peak_rss_bytes() { return status_bytes("VmHWM"); }

inline constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace testing_support
