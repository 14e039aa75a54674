#pragma once
// The flow log as the page reads it: summaries, one flow with its bodies, and clearing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "jsonio/write.hpp"
#include "proxy/events.hpp"

namespace commands {

// A stored flow with its bodies: the summary's keys, then "reqJson" and "resJson".
struct FlowDetail {
  proxy::FlowSummary summary;
  std::string req_json;
  std::string res_json;
};
jsonio::ordered_json to_json(const FlowDetail& detail);

std::vector<proxy::FlowSummary> proxy_flows(AppState& state);
std::optional<FlowDetail> proxy_flow_detail(std::uint64_t id, AppState& state);
void proxy_clear_flows(AppState& state);

}  // namespace commands
