// The command-driven SDK client (support/downstream_client.hpp) against the server
// transport behind the real HTTP server: what the proxy's downstream tests build on.
#include <gtest/gtest.h>

#include "http_listener.hpp"
#include "mcpkit/streamable_http_server.hpp"
#include "support/downstream_client.hpp"
#include "test_tools.hpp"

namespace {

using mcpkit::json;
using testing_support::DownstreamClient;

struct DownstreamClientTest : ::testing::Test {
  DownstreamClientTest() {
    mcpkit::StreamableHttpServerConfig config;
    config.cancel = stop;
    service = std::make_shared<mcpkit::StreamableHttpService>(
        rt.executor(), config, [] { return std::make_shared<mcpkit_testing::Tools>(); });
    listener.emplace(rt, [this](http::ServerRequest r) { return service->handle(std::move(r)); });
  }
  ~DownstreamClientTest() override {
    listener.reset();
    stop.cancel();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener->port()) + "/mcp"; }
  static std::string text(const json& answer) { return answer.at("result").at("content").at(0).at("text"); }

  rt::Runtime rt{4};
  rt::CancelToken stop;
  std::shared_ptr<mcpkit::StreamableHttpService> service;
  std::optional<mcpkit_testing::HttpListener> listener;
};

TEST_F(DownstreamClientTest, RequestsProgressNotificationsAndClose) {
  DownstreamClient client(rt, url(), {.name = "alpha", .caps = {{"roots", json::object()}}});
  ASSERT_EQ(client.connected()["event"], "connected") << client.connected().dump();
  EXPECT_FALSE(client.session().empty());
  EXPECT_EQ(client.connected()["server"]["name"], "test");
  EXPECT_TRUE(client.connected()["capabilities"].contains("tools")) << client.connected().dump();
  EXPECT_EQ(service->session_count(), 1u);

  auto listed = client.request(1, "tools/list");
  EXPECT_EQ(listed["event"], "result") << listed.dump();
  EXPECT_EQ(listed["result"]["tools"][0]["name"], "echo") << listed.dump();

  EXPECT_EQ(text(client.request(2, "tools/call", {{"name", "echo"}, {"arguments", {{"a", 1}}}})), R"({"a":1})");

  // The server's own request reaches the client and its default answer comes back. It
  // waits for the GET stream, which is open from then on: notifications are sent only there.
  auto asked = client.request(3, "tools/call", {{"name", "ask"}});
  EXPECT_EQ(client.next_event("server_request")["method"], "roots/list");
  EXPECT_EQ(text(asked), R"({"roots":[{"name":"alpha","uri":"file:///alpha"}]})");

  // The progress note carries the token the SDK added, and is printed under this command.
  auto counted = client.request(4, "tools/call", {{"name", "progress"}}, {{"progress", true}});
  EXPECT_EQ(counted["event"], "result") << counted.dump();
  auto step = client.next_event("progress", 4);
  EXPECT_EQ(step["params"]["progress"], 1) << step.dump();
  EXPECT_TRUE(step["params"].contains("progressToken")) << step.dump();

  // The log message goes out on the GET stream before the next call's roots request, so
  // once that call is answered the message has been read: drained without waiting.
  EXPECT_EQ(text(client.request(5, "tools/call", {{"name", "tell"}, {"arguments", {{"n", 2}}}})), R"({"n":2})");
  (void)client.request(6, "tools/call", {{"name", "ask"}});
  auto notes = client.drain_notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (json{{"event", "notification"},
                            {"method", "notifications/message"},
                            {"params", {{"level", "info"}, {"data", {{"n", 2}}}}}}));
  EXPECT_TRUE(client.drain_notifications().empty());
  EXPECT_EQ(client.next_event("server_request")["method"], "roots/list");

  client.close();
  EXPECT_EQ(client.exit_code(), 0);
  EXPECT_EQ(service->session_count(), 0u);
}

TEST_F(DownstreamClientTest, AnswersTheServersRequestAsScriptedOrDeclared) {
  struct Case {
    std::string what;
    json caps;
    std::optional<json> answers;
    std::vector<std::string> text_holds;
  };
  const json roots = {{"roots", json::object()}};
  std::vector<Case> cases{
      {"scripted result", roots, json{{"roots/list", {{"roots", json::array({{{"uri", "file:///scripted"}}})}}}},
       {R"({"roots":[{"uri":"file:///scripted"}]})"}},
      {"scripted error", roots, json{{"roots/list", {{"error", {{"code", -32042}, {"message", "no roots here"}}}}}},
       {"-32042", "no roots here"}},
      {"not declared", json::object(), std::nullopt, {"-32601"}},
  };
  for (const auto& c : cases) {
    DownstreamClient client(rt, url(), {.caps = c.caps, .answers = c.answers});
    ASSERT_EQ(client.connected()["event"], "connected") << c.what;
    auto answer = client.request(1, "tools/call", {{"name", "ask"}});
    for (const auto& part : c.text_holds) {
      EXPECT_NE(text(answer).find(part), std::string::npos) << c.what << ": " << answer.dump();
    }
    // Dropped, not closed: the session outlives the client.
    client.drop();
    EXPECT_EQ(client.exit_code(), 0) << c.what;
  }
  EXPECT_EQ(service->session_count(), cases.size());
}

}  // namespace
