#pragma once
// One recorded flow for the tests that write flows out.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "proxy/events.hpp"

namespace testing_support {

// A successful tools/call; without a server, name and slug are empty as for a gate refusal.
inline proxy::FlowSummary sample_flow(std::uint64_t id, std::optional<std::string> server) {
  proxy::FlowSummary f;
  f.id = id;
  f.ts_ms = 1765800000000 + id;
  f.server_name = server ? "Files \"local\"" : "";
  f.slug = server ? "files-local" : "";
  f.server_id = std::move(server);
  f.client = "claude-code";
  f.method = "tools/call read_file";
  f.status = 200;
  f.ms = 30001;
  f.timing = {1, 30000, 0};
  f.tokens = 42;
  f.direction = "in";
  return f;
}

}  // namespace testing_support
