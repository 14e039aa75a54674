// Starting the proxy from the saved settings on a real application state: the token comes
// from the vault unless auth is "none", and a vault that fails starts nothing.

#include "commands/proxy_engine.hpp"

#include <gtest/gtest.h>

#include "commands/fixture.hpp"
#include "commands/proxy_token.hpp"
#include "proxy_client.hpp"
#include "support/echo_handler.hpp"

namespace {

using namespace proxy_test;

// Runs commands::start_proxy_engine against a fixture state holding one server, then checks the
// token, the routes and whether the proxy runs. Settings go in through state.data before start(),
// which reads them when called. Requests are answered by an echo handler, so no real MCP server is
// needed.
class ProxyEngine : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  ProxyEngine() {
    state.proxy.set_handler_maker(testing_support::echo_maker());
    auto data = state.data.lock();
    // Port 0 lets the system pick a free port, which url() reads back from active_addr(); url()
    // therefore needs a successful start first.
    data->proxy.port = 0;
    store::ServerConfig s;
    s.id = "s1";
    s.name = "My Server";
    data->servers.push_back(s);
  }
  // Stops the listener while the runtime and state in the base fixture still exist.
  ~ProxyEngine() override { rt.block_on(state.proxy.stop()); }

  commands::CommandResult<void> start() { return rt.block_on(commands::start_proxy_engine(state)); }
  std::string url(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(state.proxy.active_addr()->port) + std::string(path);
  }
};

TEST_F(ProxyEngine, BearerModeUsesTheStoredTokenAndTheRoutesOfTheServerList) {
  auto token = commands::ensure_proxy_token(state);
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(state.proxy.token(), *token);
  ASSERT_EQ(state.proxy.routes().size(), 1u);
  // The slug comes from the name, "My Server", not from the id "s1".
  EXPECT_EQ(state.proxy.routes()[0].slug, "my-server");
  EXPECT_EQ(state.proxy.routes()[0].status, "disconnected");
  HttpAnswer a = curl(Protocol::http1, url("/mcp/my-server"), mcp_post(initialize_body(), *token));
  EXPECT_EQ(a.status, 200) << a.body;
}

TEST_F(ProxyEngine, AuthNoneMakesNoToken) {
  state.data.lock()->proxy.auth = "none";
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(state.proxy.token(), std::nullopt);
  // An ok result without a value means the vault was readable and held no token.
  auto stored = state.secrets.lock()->get("__proxy__");
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->has_value());
}

TEST_F(ProxyEngine, AVaultThatFailsStartsNothing) {
  break_vault();
  auto r = start();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 matches only a prefix, leaving the system's error text free to vary.
  EXPECT_EQ(r.error().rfind("failed to store proxy token: io: ", 0), 0u) << r.error();
  EXPECT_FALSE(rt.block_on(state.proxy.is_running()));
  repair_vault();
  // An unreadable vault file: its read error, unchanged.
  std::filesystem::create_directory(state.secrets.lock()->path());
  // With a directory at the vault's path the read itself fails, so the storing prefix is absent.
  r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("io: ", 0), 0u) << r.error();
  EXPECT_FALSE(rt.block_on(state.proxy.is_running()));
}

}  // namespace
