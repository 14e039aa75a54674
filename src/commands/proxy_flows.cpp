#include "commands/proxy_flows.hpp"

namespace commands {

jsonio::ordered_json to_json(const FlowDetail& detail) {
  jsonio::ordered_json j = proxy::to_json(detail.summary);
  j["reqJson"] = detail.req_json;
  j["resJson"] = detail.res_json;
  return j;
}

std::vector<proxy::FlowSummary> proxy_flows(AppState& state) { return state.proxy.flows(); }

std::optional<FlowDetail> proxy_flow_detail(std::uint64_t id, AppState& state) {
  auto entry = state.proxy.flow_detail(id);
  if (!entry) return std::nullopt;
  return FlowDetail{entry->summary(), std::move(entry->req_json), std::move(entry->res_json)};
}

void proxy_clear_flows(AppState& state) { state.proxy.clear_flows(); }

}  // namespace commands
