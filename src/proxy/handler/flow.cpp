/*
 * Collects the details of one exchange in a Flow and turns them into a FlowEntry when it ends.
 * ok() and fail() both end in the LateText form of record(), which takes the timings, moves the
 * collected fields out and passes entry and texts to the ProxyState. Completing therefore empties
 * the object, which is why those methods can only be called on an rvalue.
 */
#include "proxy/handler/flow.hpp"

#include "mcpkit/bounded_text.hpp"

namespace proxy::handler {

namespace {

std::uint64_t whole_ms(Flow::Clock::duration d) {
  // A negative count cast to unsigned would become a huge number.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string pretty(const json& value) { return flow_text(value).text; }

FlowTimes flow_times(Flow::Clock::time_point started, Flow::Clock::time_point upstream_at, Flow::Clock::time_point now) {
  FlowTimes t;
  t.ms = whole_ms(now - started);
  const std::uint64_t first = whole_ms(upstream_at - started);
  const std::uint64_t second = whole_ms(now - upstream_at);
  // With the upstream mark at 1.6 ms and the end at 3.2 ms, the total is 3 and both parts truncate
  // to 1, leaving 1. The comparison keeps the subtraction from wrapping when the instants are out
  // of order.
  const std::uint64_t third = first + second > t.ms ? 0 : t.ms - second - first;
  t.timing = {first, second, third};
  return t;
}

Flow::Flow(ProxyState state, std::string client, std::string method, LateText req_json)
    : state_(std::move(state)),
      client_(mcpkit::bounded_text(client, kFlowLabelBytes)),
      method_(mcpkit::bounded_text(method, kFlowLabelBytes)),
      req_json_(std::move(req_json)),
      started_(Clock::now()),
      upstream_at_(started_) {}

void Flow::target(const ServerRoute& route) {
  server_id_ = route.id;
  server_name_ = route.name;
  slug_ = route.slug;
}

void Flow::ok(const json& result) && { std::move(*this).record(200, late_flow_text(result)); }

void Flow::ok(const mcpkit::RawJson& result) && { std::move(*this).record(200, late_flow_text(result)); }

mcpkit::ErrorObject Flow::fail(std::uint16_t status, mcpkit::ErrorObject error) && {
  json body = {{"error", error.message}};
  std::move(*this).record(status, late_flow_text(body));
  return error;
}

void Flow::record(std::uint16_t status, LateText res_json) && {
  if (!state_) return;
  const FlowTimes times = flow_times(started_, upstream_at_, Clock::now());
  FlowEntry e;
  e.ts_ms = wall_clock_ms();
  e.server_id = std::move(server_id_);
  e.server_name = std::move(server_name_);
  e.slug = std::move(slug_);
  e.client = std::move(client_);
  e.method = std::move(method_);
  e.status = status;
  e.ms = times.ms;
  e.timing = times.timing;
  e.direction = "in";
  ProxyState state = std::move(*state_);
  // A moved-from optional still holds a value, so this reset is what makes a repeated record()
  // return early.
  state_.reset();
  state.record_flow(std::move(e), CutChars{}, std::move(req_json_), std::move(res_json));
}

}  // namespace proxy::handler
