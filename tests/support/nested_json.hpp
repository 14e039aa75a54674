#pragma once
// JSON text nested `levels` deep around `inner`: objects holding arrays, two levels each.

#include <string>

namespace testing_support {

inline std::string nested_json(int levels, const std::string& inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"k\":[";
  s += inner;
  for (int i = 0; i < levels; ++i) s += "]}";
  return s;
}

}  // namespace testing_support
