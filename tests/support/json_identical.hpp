#pragma once
// Whether two JSON values are the same down to the kind of every number. nlohmann's ==
// calls 0, 0u and 0.0 equal (and -0.0 too); a reader that must read numbers as another
// does needs the stricter test.

#include <cmath>

#include <nlohmann/json.hpp>

namespace testing_support {

inline bool json_identical(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_identical(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_identical(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace testing_support
