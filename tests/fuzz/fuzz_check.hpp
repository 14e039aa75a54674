#pragma once
// What the fuzz targets share. A failed check aborts, which libFuzzer reports with the input.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonio/lossy_parser.hpp"
#include "mcpkit/message.hpp"

namespace fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// A text read as a message serializes to one line that reads back the same; a text
// refused as too deep does open more arrays and objects than the cap allows.
inline void message_round_trip(std::string_view text) {
  auto m = mcpkit::parse_message(text);
  if (!m) {
    if (m.error() == mcpkit::kTooDeep)
      check(std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) >
            jsonio::kLossyMaxDepth);
    return;
  }
  std::string once = mcpkit::serialize(*m);
  check(once.find('\n') == std::string::npos);
  auto again = mcpkit::parse_message(once);
  check(again.ok());
  check(mcpkit::serialize(*again) == once);
}

}  // namespace fuzz
