#pragma once
// The request log of a Streamable HTTP fixture server (GET /log, see tests/fixtures/README.md),
// and waiting for it to show something.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "support/browser.hpp"
#include "support/node_server.hpp"

namespace testing_support {

inline nlohmann::json request_log(rt::Runtime& rt, const NodeServer& server) {
  return nlohmann::json::parse(visit(rt, server.url("/log")).body);
}

// The log once `done` holds for it; the last one read if it never does (bounded).
template <class Pred>
nlohmann::json request_log_once(rt::Runtime& rt, const NodeServer& server, Pred done) {
  nlohmann::json seen = request_log(rt, server);
  for (int i = 0; i < 1000 && !done(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = request_log(rt, server);
  }
  return seen;
}

// The POSTs whose (first) message is `method`, in arrival order.
inline std::vector<nlohmann::json> posts_of(const nlohmann::json& log, const std::string& method) {
  std::vector<nlohmann::json> out;
  for (const auto& e : log)
    if (e["method"] == "POST" && !e["rpc"].empty() && e["rpc"][0]["method"] == method) out.push_back(e);
  return out;
}

}  // namespace testing_support
