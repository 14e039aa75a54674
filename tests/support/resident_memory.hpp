#pragma once
// The process's resident memory, as the kernel counts it (VmRSS), for tests that bound what
// a flood of outside input may cost.

#include <cstddef>
#include <fstream>
#include <string>

namespace testing_support {

inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace testing_support
