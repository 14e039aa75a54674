// HTTP servers through the manager: header checks, the bearer token, the handshake limit.

#include <gtest/gtest.h>

#include "mcp/manager.hpp"
#include "rt/runtime.hpp"
#include "support/background.hpp"
#include "support/node_server.hpp"
#include "support/refusing_port.hpp"
#include "support/request_log.hpp"

namespace {

using namespace mcp;
using namespace std::chrono_literals;
using mcpkit::json;
using testing_support::NodeServer;
using testing_support::posts_of;

TEST(NormalizeBearer, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"  abc \t", "abc"},
      {"Bearer abc", "abc"},
      {"  bEaReR   abc  ", "abc"},
      {"bearerabc", "bearerabc"},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer"},  // trimmed first, so no prefix is left to remove
      {"bearer\xC3\xA9 x", "bearer\xC3\xA9 x"},  // the seventh byte is half of a character
      {"Bear\xC3\xA9r x", "Bear\xC3\xA9r x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_bearer(c.in), c.out) << c.in;
}

class HttpConnect : public ::testing::Test {
 protected:
  HttpConnect() : manager(rt) {}
  ~HttpConnect() override {
    for (const auto& id : rt.block_on(manager.connected_ids())) rt.block_on(manager.disconnect(id));
  }
  rt::Result<void, McpError> connect(const std::string& url, std::optional<std::string> token,
                                     std::map<std::string, std::string> headers = {}) {
    return rt.block_on(manager.connect_http("h", url, std::move(token), std::move(headers)));
  }
  json seen_headers() {
    auto peer = rt.block_on(manager.peer("h"));
    json params = {{"name", "headers"}, {"arguments", json::object()}};
    auto r = rt.block_on(peer->call_tool(std::move(params)));
    return json::parse((*r)["content"][0]["text"].get<std::string>());
  }

  rt::Runtime rt{4};
  McpManager manager;
};

TEST_F(HttpConnect, BadHeadersAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::optional<std::string> token;
    std::map<std::string, std::string> headers;
    std::string display;
  } cases[] = {
      {std::nullopt, {{"Bad Name", "v"}}, R"(transport: invalid header name "Bad Name": invalid HTTP header name)"},
      {std::nullopt, {{"Quote\"d", "v"}}, R"(transport: invalid header name "Quote\"d": invalid HTTP header name)"},
      {std::nullopt, {{"X-Ok", "a\nInjected: 1"}},
       R"(transport: invalid value for header "X-Ok": failed to parse header value)"},
      {std::nullopt, {{"A-First", "\x7f"}, {"Bad Name", "v"}},
       R"(transport: invalid value for header "A-First": failed to parse header value)"},
      {"tok", {{"AUTHORIZATION", "Basic x"}},
       "transport: set either the bearer token or a custom Authorization header, not both"},
      {"tok\r\nX-Injected: 1", {}, R"(transport: invalid value for header "Authorization": failed to parse header value)"},
  };
  // Nothing listens here: a refusal after sending would read differently.
  testing_support::RefusingPort refusing;
  for (const auto& c : cases) {
    auto r = connect(refusing.url("/mcp"), c.token, c.headers);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
}

TEST_F(HttpConnect, TokenAndCustomHeadersReachTheServer) {
  NodeServer server(rt.executor(), "http_sdk.mjs", {{"FIXTURE_BEARER", "s3cret"}});
  auto refused = connect(server.url(), std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "transport: Auth required: HTTP status 401 Unauthorized");

  // Pasted with its prefix; names that differ only in case are one header, the later wins.
  ASSERT_TRUE(connect(server.url(), "  Bearer s3cret ", {{"X-Team", "a"}, {"x-team", "b"}, {"Accept", "text/html"}}).ok());
  EXPECT_EQ(rt.block_on(manager.transport_label("h")), std::optional<std::string>("http"));
  json h = seen_headers();
  EXPECT_EQ(h["authorization"], "Bearer s3cret");
  EXPECT_EQ(h["x-team"], "b");
  // The transport's own headers are not replaced by configured ones.
  EXPECT_EQ(h["accept"], "application/json, text/event-stream");

  ASSERT_TRUE(connect(server.url(), std::nullopt, {{"Authorization", "Bearer s3cret"}}).ok());
  EXPECT_EQ(seen_headers()["authorization"], "Bearer s3cret");
}

TEST_F(HttpConnect, AServerThatNeverAnswersTheHandshakeTimesOut) {
  NodeServer server(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "never_answers"}, {"FIXTURE_INCLUDE_INIT", "1"}});
  auto r = connect(server.url(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "transport: initialize timed out after 15s");
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
}

TEST_F(HttpConnect, ServerEverythingOverHttp) {
  // It cannot pick its own port and report it, so take a free one.
  int port;
  {
    NodeServer probe(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "get_405"}});
    port = probe.port();
  }
  mcpkit::ProcessSpec launch{"node", {testing_support::server_everything_script(), "streamableHttp"},
                           {{"PORT", std::to_string(port)}}};
  auto child = mcpkit::ChildProcess::spawn(rt.executor(), launch);
  ASSERT_TRUE(child.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  rt::Result<void, McpError> r = rt::err(McpError::transport("not tried"));
  for (int i = 0; i < 100; ++i) {
    r = connect(url, std::nullopt);
    if (r.ok()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto peer = rt.block_on(manager.peer("h"));
  json params = {{"name", "echo"}, {"arguments", {{"message", "hi"}}}};
  auto echoed = rt.block_on(peer->call_tool(std::move(params)));
  ASSERT_TRUE(echoed.ok()) << echoed.error().display();
  EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: hi");
  rt.block_on(manager.disconnect("h"));
}

// A tool run over HTTP, cancelled while the server's answer stream is open: the run fails
// at once, and the server sees the call's POST ended and one cancellation with the
// user's reason.
TEST_F(HttpConnect, CancellingARunEndsItsPost) {
  NodeServer server(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "never_answers"}, {"FIXTURE_HANG", "headers"}});
  ASSERT_TRUE(connect(server.url(), std::nullopt).ok());
  json arguments = {{"text", "x"}};
  auto running = testing_support::in_background(rt, manager.call_tool("h", "echo", std::move(arguments), "run-h"));
  auto sent = [&](const json& log) {
    auto calls = posts_of(log, "tools/call");
    return !calls.empty() && calls[0]["status"] == 200 && manager.inner()->runs.lock()->count("run-h") > 0;
  };
  json seen = testing_support::request_log_once(rt, server, sent);
  ASSERT_TRUE(sent(seen)) << seen.dump();
  const json call_id = posts_of(seen, "tools/call")[0]["rpc"][0]["id"];

  rt.block_on(manager.cancel_run("run-h"));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "protocol: task cancelled for reason cancelled by user");

  // Notifications are posted in order: once this one is in, so is every earlier one.
  auto peer = rt.block_on(manager.peer("h"));
  ASSERT_TRUE(rt.block_on(peer->notify("notifications/roots/list_changed", std::nullopt)).ok());
  seen = testing_support::request_log_once(rt, server, [](const json& log) {
    return posts_of(log, "tools/call")[0]["aborted"] == true && !posts_of(log, "notifications/roots/list_changed").empty();
  });
  EXPECT_EQ(posts_of(seen, "tools/call")[0]["aborted"], true);
  std::vector<json> cancels;  // a health ping the server never answers may be cancelled too
  for (const auto& e : posts_of(seen, "notifications/cancelled"))
    if (e["rpc"][0]["params"]["requestId"] == call_id) cancels.push_back(e["rpc"][0]["params"]);
  EXPECT_EQ(cancels, (std::vector<json>{{{"requestId", call_id}, {"reason", "cancelled by user"}}}));
}

}  // namespace
