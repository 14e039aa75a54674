/*
 * Runs a whole proxy inside the test process and turns its asynchronous events into lists a test
 * can compare. Construction connects the proxy to an unbounded channel, start() brings up the
 * listener, and requests then go to url(). Events wait in the channel until statuses() or flows()
 * drains it into the two member vectors, so both calls return everything drained since
 * construction.
 */
#pragma once
// A real proxy on a loopback port with the echo handler behind every endpoint, and the
// status and flow events it sends.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/proxy_state.hpp"
#include "proxy_client.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "support/echo_handler.hpp"

namespace proxy_test {

inline const std::string kToken = "mcp_zv_0123456789abcdef01234567";

inline store::ProxyConfig config(std::string auth = "bearer", std::string host_mode = "loopback") {
  store::ProxyConfig c;
  c.auth = std::move(auth);
  c.host_mode = std::move(host_mode);
  // Port 0 lets the system pick a free port; port() reads the one actually bound.
  c.port = 0;
  return c;
}

inline std::vector<proxy::ServerRoute> two_routes() {
  // The literals are split after the escapes because a hex escape would otherwise swallow the
  // following b and e as digits.
  return {{"s1", "Files", "files", "stdio", "connected"}, {"s2", "\xC3\x9C" "ber", "\xC3\xBC" "ber", "http", "disconnected"}};
}

class ProxyFixture {
 public:
  ProxyFixture() {
    auto [sender, receiver] = rt::unbounded_channel<proxy::ProxyEvent>();
    state.set_event_sink(std::move(sender));
    events = std::move(receiver);
    state.set_handler_maker(testing_support::echo_maker());
  }
  // Stops the proxy while the runtime and manager still exist. This runs even after a test's own
  // stop() or without a start().
  ~ProxyFixture() { rt.block_on(state.stop()); }

  rt::Result<void, std::string> start(store::ProxyConfig c = config(),
                                      std::vector<proxy::ServerRoute> routes = two_routes(),
                                      std::optional<std::string> token = kToken) {
    // Routes and token draw rising numbers from one counter, 1 and 2 on the first start.
    proxy::Ordered<std::vector<proxy::ServerRoute>> r{std::move(routes), ++reads};
    proxy::Ordered<std::optional<std::string>> t{std::move(token), ++reads};
    return rt.block_on(state.start(std::move(c), std::move(r), std::move(t), manager));
  }
  void stop() { rt.block_on(state.stop()); }

  // Needs a running listener, since the address is dereferenced unchecked.
  std::uint16_t port() const { return state.active_addr()->port; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port()) + std::string(path); }

  // The status events sent so far, and the methods and statuses of the flows.
  std::vector<proxy::StatusEvent> statuses() {
    drain();
    return statuses_;
  }
  std::vector<proxy::FlowSummary> flows() {
    drain();
    return flows_;
  }

  // Opens an MCP session on `path`; its id.
  std::string open_session(Protocol p, std::string_view path, std::optional<std::string> token = kToken) {
    HttpAnswer a = curl(p, url(path), mcp_post(initialize_body(), token));
    if (a.status != 200 || !a.header("mcp-session-id")) throw std::runtime_error("no session: " + a.head + a.body);
    return *a.header("mcp-session-id");
  }

  // Declared first, hence destroyed last: state and manager are both built from it.
  rt::Runtime rt{4, 1};
  proxy::ProxyState state{rt.executor(), rt.blocking_executor()};
  mcp::McpManager manager{rt};
  rt::Receiver<proxy::ProxyEvent> events;
  std::uint64_t reads = 0;

 private:
  // Takes what is queued without waiting, so an event still on its way appears only in a later
  // call.
  void drain() {
    for (;;) {
      auto e = events.try_recv();
      if (!e.ok()) break;
      if (auto* s = std::get_if<proxy::StatusEvent>(&*e)) statuses_.push_back(*s);
      else flows_.push_back(std::get<proxy::FlowEvent>(*e).summary);
    }
  }
  std::vector<proxy::StatusEvent> statuses_;
  std::vector<proxy::FlowSummary> flows_;
};

}  // namespace proxy_test
