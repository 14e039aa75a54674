#pragma once
// Test doubles for the proxy's side of the relay: a scripted downstream client and a
// bridge that records every call.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/bridge.hpp"
#include "mcpkit/session.hpp"

namespace mcp_testing {

using mcp::DownstreamCapability;
using mcp::DownstreamPeer;
using mcp::ListKind;
using mcp::PassthroughFlow;
using mcpkit::json;

// A downstream client of the proxy: answers what its script says.
class DownstreamClient : public mcpkit::Handler {
 public:
  explicit DownstreamClient(rt::Result<json, mcpkit::ErrorObject> answer) : answer_(std::move(answer)) {}
  boost::asio::awaitable<rt::Result<json, mcpkit::ErrorObject>> handle_request(const mcpkit::Request& r, mcpkit::Peer) override {
    seen.push_back(r.method + " " + r.params.value_or(json()).dump());
    co_return answer_;
  }
  std::vector<std::string> seen;

 private:
  rt::Result<json, mcpkit::ErrorObject> answer_;
};

// Records every bridge call; offers the downstream sessions it was given, newest last.
class FakeBridge : public mcp::ProxyBridge {
 public:
  std::optional<DownstreamPeer> latest_capable(DownstreamCapability c) override {
    std::lock_guard g(mutex);
    asked.push_back(static_cast<int>(c));
    if (sessions.empty()) return std::nullopt;
    return sessions.back();
  }
  void prune_session(std::uint64_t seq) override {
    std::lock_guard g(mutex);
    pruned.push_back(seq);
    std::erase_if(sessions, [&](const DownstreamPeer& d) { return d.seq == seq; });
  }
  void record_passthrough_flow(PassthroughFlow f) override {
    std::lock_guard g(mutex);
    flows.push_back(std::move(f));
  }
  void forward_list_changed(ListKind k) override { note("list_changed " + std::to_string(static_cast<int>(k))); }
  void forward_progress(std::string server, json p) override { note("progress " + server + " " + p.dump()); }
  void forward_logging(json p) override { note("logging " + p.dump()); }
  void forward_resource_updated(json p) override { note("resource_updated " + p.dump()); }
  void note(std::string s) {
    std::lock_guard g(mutex);
    forwarded.push_back(std::move(s));
  }

  std::mutex mutex;
  std::vector<DownstreamPeer> sessions;
  std::vector<int> asked;
  std::vector<std::uint64_t> pruned;
  std::vector<PassthroughFlow> flows;
  std::vector<std::string> forwarded;
};

}  // namespace mcp_testing
