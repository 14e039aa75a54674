#pragma once
// The proxy with its real MCP handler on a loopback port, upstream servers connected in a
// real connection manager (the node fixtures over stdio), and SDK clients downstream.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/manager.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "proxy/proxy_state.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "support/downstream_client.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace proxy_test {

using nlohmann::json;

class HandlerFixture : public ::testing::Test {
 protected:
  HandlerFixture() {
    auto [sender, receiver] = rt::unbounded_channel<proxy::ProxyEvent>();
    state.set_event_sink(std::move(sender));
    events = std::move(receiver);
    state.set_handler_maker(proxy::handler::proxy_handler_maker());
    manager.set_proxy_bridge(std::make_shared<proxy::ProxyState>(state));
  }
  ~HandlerFixture() override {
    rt.block_on(state.stop());
    rt.block_on(manager.shutdown());
  }

  // Connects a fixture over stdio under `id`; its route is added in that order.
  void connect(const std::string& id, const std::string& name, const std::string& script,
               std::map<std::string, std::string> env = {}) {
    auto r = rt.block_on(manager.connect_stdio(id, testing_support::node_binary(),
                                               {testing_support::fixture_script(script)}, std::move(env)));
    ASSERT_TRUE(r.ok()) << r.error().display();
    add_route(id, name);
  }
  // A configured server without a connection.
  void add_route(const std::string& id, const std::string& name) {
    std::string slug = name;
    for (auto& c : slug) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    routes.push_back({id, name, slug, "stdio", "connected"});
    state.set_routes(routes, ++reads);
  }
  void start() {
    store::ProxyConfig c;
    c.auth = "none";
    c.port = 0;
    proxy::Ordered<std::vector<proxy::ServerRoute>> r{routes, ++reads};
    proxy::Ordered<std::optional<std::string>> t{std::nullopt, ++reads};
    auto started = rt.block_on(state.start(c, r, t, manager));
    ASSERT_TRUE(started.ok()) << started.error();
  }
  std::string url(const std::string& path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(state.active_addr()->port) + path;
  }
  std::unique_ptr<testing_support::DownstreamClient> client(const std::string& path = "/mcp",
                                                            testing_support::DownstreamClientOptions o = {}) {
    auto c = std::make_unique<testing_support::DownstreamClient>(rt, url(path), std::move(o));
    if (c->connected().value("event", "") != "connected") throw std::runtime_error(c->connected().dump());
    return c;
  }

  // The flows stored so far, oldest first, with their bodies.
  std::vector<proxy::FlowEntry> flows() {
    rt.block_on(state.recorded());
    std::vector<proxy::FlowEntry> out;
    for (const auto& s : state.flows()) out.push_back(*state.flow_detail(s.id));
    return out;
  }
  // What a catalog fixture's request log holds: one {method, params} per line.
  static std::vector<json> logged(const std::filesystem::path& file, const std::string& method = "") {
    std::vector<json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line);
      if (method.empty() || entry["method"] == method) out.push_back(entry);
    }
    return out;
  }

  rt::Runtime rt{4, 2};
  proxy::ProxyState state{rt.executor(), rt.blocking_executor()};
  mcp::McpManager manager{rt};
  rt::Receiver<proxy::ProxyEvent> events;
  std::vector<proxy::ServerRoute> routes;
  std::uint64_t reads = 0;
  testing_support::TempDir dir;
};

}  // namespace proxy_test
