#pragma once
// The flow log: the latest 500 exchanges that passed through the proxy or were refused at
// its gate, in memory only, numbered from 1 in the order they were stored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/events.hpp"

namespace proxy {

inline constexpr std::size_t kFlowsKept = 500;
inline constexpr std::size_t kBodyKept = 65536;
// U+2026, a space and "(truncated)": 15 bytes, so a cut body is never longer than kBodyKept.
inline constexpr std::string_view kTruncatedMarker = "\xE2\x80\xA6 (truncated)";

// One stored flow: the values its summary lists, and the two bodies.
struct FlowEntry : FlowSummary {
  std::string req_json;  // pretty JSON of the request's parameters; empty for a refusal
  std::string res_json;  // the result, the error or the refusal body

  FlowSummary summary() const { return *this; }
  bool operator==(const FlowEntry&) const = default;
};

struct FlowLog {
  std::deque<FlowEntry> entries;  // oldest first
  std::uint64_t next_id = 0;      // the id of the latest stored flow

  // Numbers the entry and stores it, dropping the oldest beyond kFlowsKept; its summary.
  FlowSummary store(FlowEntry entry);
  std::vector<FlowSummary> summaries() const;
  std::optional<FlowEntry> find(std::uint64_t id) const;
  // Ids go on rising after a clear: none is ever given twice.
  void clear() { entries.clear(); }
};

struct CappedBody {
  std::string text;
  std::uint64_t dropped_chars = 0;
};

// A body of at most kBodyKept bytes stays whole; a longer one keeps what precedes byte
// 65,521 (moved back to a character's start) and gets the marker. Counts the characters cut.
CappedBody cap_body_counted(std::string text);

// Milliseconds since the UNIX epoch; 0 when the clock reads before it.
std::uint64_t wall_clock_ms();

// The record of a request refused at the gate, not stored yet.
FlowEntry rejected_flow(std::string_view path, std::string label, std::string client, std::uint16_t status,
                        std::string body);

}  // namespace proxy
