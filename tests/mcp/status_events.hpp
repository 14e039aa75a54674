#pragma once
// Reading the manager's events in tests.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcp/events.hpp"
#include "rt/channel.hpp"

namespace mcp_testing {

// Status events (as "status" or "status: detail") until `count` arrived or 10 s passed;
// health events met on the way are counted into `health`.
inline std::vector<std::string> next_statuses(rt::Receiver<mcp::McpEvent>& events, std::size_t count,
                                              int* health = nullptr) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000 && out.size() < count; ++i) {
    auto e = events.try_recv();
    if (!e) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (auto* s = std::get_if<mcp::StatusEvent>(&*e)) out.push_back(s->status + (s->detail ? ": " + *s->detail : ""));
    if (health && std::holds_alternative<mcp::HealthEvent>(*e)) ++*health;
  }
  return out;
}

}  // namespace mcp_testing
