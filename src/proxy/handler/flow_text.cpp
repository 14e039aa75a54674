#include "proxy/handler/flow_text.hpp"

#include "mcpkit/bounded_text.hpp"
#include "mcpkit/capped_json.hpp"

namespace proxy::handler {

CappedBody flow_text(const mcpkit::json& value) { return flow_text(value, {}); }

CappedBody flow_text(const mcpkit::json& value, const mcpkit::RawMembers& raw) {
  mcpkit::CappedJson text = mcpkit::capped_pretty_json(value, raw, kBodyKept);
  CappedBody capped = cap_body_counted(std::move(text.kept));
  capped.dropped_chars += text.beyond;
  return capped;
}

std::string flow_label(std::string_view prefix, std::string_view name) {
  if (prefix.size() >= kFlowLabelBytes) return mcpkit::bounded_text(prefix, kFlowLabelBytes);
  std::string label(prefix);
  label += mcpkit::bounded_text(name, kFlowLabelBytes - prefix.size());
  return label;
}

}  // namespace proxy::handler
