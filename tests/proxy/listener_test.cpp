// The proxy listener's life on real loopback sockets: starting, refusing a second start
// and a taken port, reporting its status, cutting open streams at a stop, and forgetting
// every session when it starts again.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "proxy_fixture.hpp"
#include "support/sdk_client_driver.hpp"

namespace {

using namespace proxy_test;
using proxy::StatusEvent;

class ProxyListener : public ::testing::Test, protected ProxyFixture {};

TEST_F(ProxyListener, ASecondStartIsRefusedAndTheFirstListenerKeepsServing) {
  ASSERT_TRUE(start().ok());
  auto again = start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "proxy is already running");
  EXPECT_EQ(statuses(), (std::vector<StatusEvent>{{"127.0.0.1", port(), true}}));
  EXPECT_FALSE(open_session(Protocol::http1, "/mcp").empty());
  EXPECT_TRUE(rt.block_on(state.is_running()));
}

TEST_F(ProxyListener, AStopReportsTheLastAddressAndKeepsIt) {
  stop();
  // Never ran: the default address, whatever is configured.
  EXPECT_EQ(statuses(), (std::vector<StatusEvent>{{"127.0.0.1", 8787, false}}));
  ASSERT_TRUE(start().ok());
  const auto bound = port();
  stop();
  EXPECT_EQ(statuses().back(), (StatusEvent{"127.0.0.1", bound, false}));
  EXPECT_EQ(state.active_addr(), (proxy::BoundAddr{"127.0.0.1", bound}));
  EXPECT_FALSE(rt.block_on(state.is_running()));
}

TEST_F(ProxyListener, BindFailuresNameThePortOrTheHostAndChangeNothing) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto c = config();
  c.port = taken.local_endpoint().port();
  auto r = start(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "port " + std::to_string(c.port) + " is already in use");

  auto custom = config("bearer", "custom");
  custom.custom_host = "no-such-host.invalid";
  custom.port = 9;
  r = start(custom);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to bind no-such-host.invalid:9: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("failed to bind no-such-host.invalid:9: ").size());

  custom.custom_host = "203.0.113.7";  // an address this machine does not have
  r = start(custom);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to bind 203.0.113.7:9: Cannot assign requested address (os error 99)");

  EXPECT_TRUE(statuses().empty());
  EXPECT_FALSE(rt.block_on(state.is_running()));
  EXPECT_EQ(state.active_addr(), std::nullopt);
  EXPECT_TRUE(state.routes().empty());
  EXPECT_EQ(state.token(), std::nullopt);
}

TEST_F(ProxyListener, AStartInstallsItsTablesAndNoTokenForAuthNone) {
  state.set_token(std::string("old"), 0);
  ASSERT_TRUE(start(config("none"), two_routes(), std::nullopt).ok());
  EXPECT_EQ(state.token(), std::nullopt);
  EXPECT_EQ(state.routes(), two_routes());
  // Without a token anything passes, whatever Authorization a client sends.
  EXPECT_EQ(curl(Protocol::http1, url("/nope")).status, 404);
  EXPECT_EQ(curl(Protocol::http1, url("/nope"), {"-H", "Authorization: Bearer anything"}).status, 404);
}

TEST_F(ProxyListener, AStopCutsAnOpenEventStreamAtOnce) {
  ASSERT_TRUE(start().ok());
  const std::string session = open_session(Protocol::http1, "/mcp");
  RawConnection stream(port());
  stream.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAuthorization: Bearer " + kToken +
              "\r\nMcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\n\r\n");
  const std::string head = stream.read_until("\r\n\r\n");
  ASSERT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;
  stop();
  EXPECT_TRUE(stream.read_to_close());
}

TEST_F(ProxyListener, SessionsDoNotOutliveARestart) {
  ASSERT_TRUE(start().ok());
  const std::string session = open_session(Protocol::http1, "/mcp");
  auto same_port = config();
  same_port.port = port();
  stop();
  ASSERT_TRUE(start(same_port).ok());
  HttpAnswer a = curl(Protocol::http1, url("/mcp"), mcp_post(request_body("tools/list"), kToken, session));
  EXPECT_EQ(a.status, 404) << a.head << a.body;
  EXPECT_FALSE(open_session(Protocol::http1, "/mcp").empty());
}

TEST_F(ProxyListener, AMistypedModeKeepsTheSafeSetting) {
  // "Bearer" is not "none": the bearer check stays on, and with no token nothing passes.
  auto c = config("Bearer", "Loopback");
  ASSERT_TRUE(start(c, two_routes(), std::nullopt).ok());
  EXPECT_EQ(curl(Protocol::http1, url("/mcp"), mcp_post(initialize_body(), kToken)).status, 401);
  stop();
  // "Loopback" is not "any" or "custom": the Host list stays in force.
  ASSERT_TRUE(start(c).ok());
  auto post = mcp_post(initialize_body(), kToken);
  post.insert(post.end(), {"-H", "Host: rebound.example"});
  HttpAnswer a = curl(Protocol::http1, url("/mcp"), post);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Forbidden: Host header is not allowed");
  stop();
  // "custom" without a host yet binds loopback, and keeps loopback's Host list with it.
  ASSERT_TRUE(start(config("bearer", "custom")).ok());
  EXPECT_EQ(state.active_addr()->host, "127.0.0.1");
  EXPECT_EQ(curl(Protocol::http1, url("/mcp"), post).status, 403);
  stop();
  // With its host named, "custom" accepts any Host, as "any" does.
  auto named = config("bearer", "custom");
  named.custom_host = "127.0.0.1";
  ASSERT_TRUE(start(named).ok());
  EXPECT_EQ(curl(Protocol::http1, url("/mcp"), post).status, 200);
}

// The SDK's own client through the bearer gate: its session, its DELETE, and a new session
// once a restart has made the old one unknown.
TEST_F(ProxyListener, TheSdkClientReinitialisesAfterARestart) {
  ASSERT_TRUE(start().ok());
  auto same_port = config();
  same_port.port = port();
  testing_support::SdkClientDriver driver(rt, url("/mcp/files"), "reinit", {{"SDK_CLIENT_BEARER", kToken}});
  auto first = driver.next();
  ASSERT_EQ(first["step"], "connected") << first.dump();
  EXPECT_EQ(first["server"]["name"], "echo");
  stop();
  ASSERT_TRUE(start(same_port).ok());
  driver.say("go");
  EXPECT_EQ(driver.next(), (nlohmann::json{{"step", "refused"}, {"code", 404}}));
  auto second = driver.next();
  ASSERT_EQ(second["step"], "connected") << second.dump();
  EXPECT_NE(second["session"], first["session"]);
  EXPECT_EQ(driver.next(), (nlohmann::json{{"step", "echo"}, {"text", R"({"b":2})"}}));
  EXPECT_EQ(driver.next()["step"], "terminated");
  EXPECT_EQ(driver.exit_code(), 0);
  // Every exchange passed the gate: none was refused.
  EXPECT_TRUE(flows().empty());
}

}  // namespace
