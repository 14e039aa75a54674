/*
 * Renders JSON as capped text, either at once or inside a closure that is run later. Each LateText
 * pairs such a closure with a byte count for what it keeps waiting. Small values are captured and
 * rendered on demand; larger ones are rendered immediately and only the capped result is carried.
 */
#include "proxy/handler/flow_text.hpp"

#include "mcpkit/bounded_text.hpp"
#include "mcpkit/capped_json.hpp"

namespace proxy::handler {

CappedBody flow_text(const mcpkit::json& value) { return flow_text(value, {}); }

CappedBody flow_text(const mcpkit::json& value, const mcpkit::RawMembers& raw) {
  mcpkit::CappedJson text = mcpkit::capped_pretty_json(value, raw, kBodyKept);
  CappedBody capped = cap_body_counted(std::move(text.kept));
  // Both steps can cut, so the final count is the sum of what each left out.
  capped.dropped_chars += text.beyond;
  return capped;
}

CappedBody flow_text(const mcpkit::RawJson& value) {
  mcpkit::CappedJson text = mcpkit::capped_pretty_text(value.text(), kBodyKept);
  CappedBody capped = cap_body_counted(std::move(text.kept));
  capped.dropped_chars += text.beyond;
  return capped;
}

LateText late_flow_text(const mcpkit::RawJson& value) {
  // The recorder shares the text; it is no copy.
  const std::size_t bytes = value.text().size();
  if (bytes <= kLateSharedTextBytes) return {[value] { return flow_text(value); }, bytes};
  return ready_text(flow_text(value));
}

namespace {

// About what a value holds in memory, counted only up to `limit` (past it, limit + 1).
std::size_t held_bytes(const mcpkit::json& v, std::size_t limit) {
  std::size_t n = 0;
  // Returns false once the limit is passed, which ends the whole walk, so a huge value is not
  // traversed in full. For example, {"a":"xyz"} counts 32 for the object, 49 for the key and 35
  // for the string: 116.
  auto add = [&](std::size_t more) {
    n += more;
    return n <= limit;
  };
  auto walk = [&](auto& self, const mcpkit::json& x) -> bool {
    switch (x.type()) {
      case mcpkit::json::value_t::string: return add(32 + x.get_ref<const std::string&>().size());
      case mcpkit::json::value_t::array:
        if (!add(32)) return false;
        for (const auto& item : x)
          if (!self(self, item)) return false;
        return true;
      case mcpkit::json::value_t::object:
        if (!add(32)) return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
          if (!add(48 + it.key().size()) || !self(self, it.value())) return false;
        }
        return true;
      default: return add(16);
    }
  };
  return walk(walk, v) ? n : limit + 1;
}

}  // namespace

LateText ready_text(CappedBody body) {
  // Read before the move below empties the body. The closure also moves its text out, so it yields
  // it only once.
  const std::size_t bytes = body.text.size();
  return {[body = std::move(body)]() mutable { return std::move(body); }, bytes};
}

LateText late_flow_text(const mcpkit::json& value, const mcpkit::RawMembers& raw) {
  if (raw.empty()) {
    const std::size_t bytes = held_bytes(value, kLateTextBytes);
    // Captured by value, so the caller's object may change or go away before the text is written.
    if (bytes <= kLateTextBytes) return {[value] { return flow_text(value); }, bytes};
  }
  return ready_text(flow_text(value, raw));
}

std::string flow_label(std::string_view prefix, std::string_view name) {
  // Also keeps the subtraction below from wrapping; a 6-byte prefix leaves 250 bytes for the name.
  if (prefix.size() >= kFlowLabelBytes) return mcpkit::bounded_text(prefix, kFlowLabelBytes);
  std::string label(prefix);
  label += mcpkit::bounded_text(name, kFlowLabelBytes - prefix.size());
  return label;
}

}  // namespace proxy::handler
