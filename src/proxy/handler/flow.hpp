#pragma once
// One exchange of a downstream client in progress, recorded as a flow once it completes:
// opened when the request arrives, pointed at the server chosen to serve it, marked when
// the upstream work starts, and completed exactly once with what the client gets back.
// A flow dropped without completing (its task ended with the connection) leaves no trace.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mcpkit/message.hpp"
#include "proxy/handler/flow_text.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/server_route.hpp"

namespace proxy::handler {

using mcpkit::json;

// A value as flows store it (flow_text), without the count of what was cut.
std::string pretty(const json& value);

class Flow {
 public:
  using Clock = std::chrono::steady_clock;

  // The client name and the label are cut to kFlowLabelBytes.
  // The request's text may be written late, by the recorder (late_flow_text).
  Flow(ProxyState state, std::string client, std::string method, LateText req_json);
  Flow(ProxyState state, std::string client, std::string method, CappedBody req_json)
      : Flow(std::move(state), std::move(client), std::move(method), ready_text(std::move(req_json))) {}
  Flow(ProxyState state, std::string client, std::string method, std::string req_json)
      : Flow(std::move(state), std::move(client), std::move(method), CappedBody{std::move(req_json), 0}) {}
  Flow(Flow&&) = default;
  Flow& operator=(Flow&&) = default;

  void target(const ServerRoute& route);
  void mark_upstream() { upstream_at_ = Clock::now(); }
  // For a server that has left the route table: its id alone.
  void set_server_id(std::string id) { server_id_ = std::move(id); }

  // The result's text is written after the client has it, from a copy, when it is small.
  void ok(const json& result) &&;
  void ok(const mcpkit::RawJson& result) &&;
  // Records the failure with the error's message; hands the error back for the client.
  mcpkit::ErrorObject fail(std::uint16_t status, mcpkit::ErrorObject error) &&;
  // A response text not capped yet; capped on its way to the log.
  void record(std::uint16_t status, std::string res_json) && {
    std::move(*this).record(status, CappedBody{std::move(res_json), 0});
  }
  void record(std::uint16_t status, CappedBody res_json) && {
    std::move(*this).record(status, ready_text(std::move(res_json)));
  }
  void record(std::uint16_t status, LateText res_json) &&;

  const std::optional<std::string>& server_id() const { return server_id_; }
  const std::string& server_name() const { return server_name_; }
  const std::string& slug() const { return slug_; }
  const std::string& client() const { return client_; }
  const std::string& method() const { return method_; }

  // Test hook: the two instants the timings are taken from.
  void set_instants(Clock::time_point started, Clock::time_point upstream_at) {
    started_ = started;
    upstream_at_ = upstream_at;
  }

 private:
  std::optional<ProxyState> state_;  // released when recorded
  std::optional<std::string> server_id_;
  std::string server_name_;
  std::string slug_;
  std::string client_;
  std::string method_;
  LateText req_json_;
  Clock::time_point started_;
  Clock::time_point upstream_at_;
};

// The three timings of a flow from its instants: proxy in, server processing, return (what
// the rounding of the first two leaves over), each in whole milliseconds, never negative.
struct FlowTimes {
  std::uint64_t ms = 0;
  std::array<std::uint64_t, 3> timing{};
};
FlowTimes flow_times(Flow::Clock::time_point started, Flow::Clock::time_point upstream_at, Flow::Clock::time_point now);

}  // namespace proxy::handler
