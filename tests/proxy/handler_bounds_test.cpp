// The proxy's MCP handler against hostile and older clients: what a request, a session and a
// flow may cost, one handshake per session, progress that only its own server may report,
// and the protocol version a client asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "handler_fixture.hpp"
#include "proxy_client.hpp"
#include "support/rss.hpp"

namespace {

using namespace proxy_test;
using testing_support::DownstreamClientOptions;
using testing_support::kMiB;

class HandlerBounds : public HandlerFixture {
 protected:
  std::uint16_t port() const { return state.active_addr()->port; }

  // One POST over a connection of its own, read to its end.
  HttpAnswer raw_post(const std::string& path, const std::string& body, const std::string& session = "") {
    RawConnection c(port());
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\n";
    c.send(head + "\r\n");
    c.send(body);
    c.read_to_close();
    HttpAnswer a;
    const std::string& got = c.received();
    const std::size_t split = got.find("\r\n\r\n");
    a.head = got.substr(0, split);
    a.body = split == std::string::npos ? "" : got.substr(split + 4);
    a.status = a.head.size() > 12 ? std::stoi(a.head.substr(9, 3)) : 0;
    return a;
  }
  std::string open_session(const std::string& path = "/mcp", const std::string& client = "raw") {
    HttpAnswer a = raw_post(path, initialize_body(client));
    if (a.status != 200 || !a.header("mcp-session-id")) throw std::runtime_error("no session: " + a.head + a.body);
    return *a.header("mcp-session-id");
  }
};

TEST_F(HandlerBounds, AnotherInitializeOnASessionIsRefusedAndRegistersNothing) {
  start();
  const std::string session = open_session("/mcp", "first");
  for (int i = 0; i < 50; ++i) {
    HttpAnswer again = raw_post("/mcp", initialize_body("again", 10 + i), session);
    ASSERT_EQ(again.status, 200) << again.head;
    json m = again.message();
    EXPECT_EQ(m["error"]["code"], -32600) << m.dump();
    EXPECT_EQ(m["error"]["message"], "Invalid Request: this session is already initialized");
  }
  EXPECT_EQ(state.downstream_clients(), (std::vector<std::string>{"first"}));
  // The session itself goes on.
  HttpAnswer ping = raw_post("/mcp", request_body("ping"), session);
  EXPECT_EQ(ping.message()["result"], json::object());
}

TEST_F(HandlerBounds, AClientOfAnOlderSdkWorksThroughBothEndpoints) {
  connect("s1", "Echo", "echo.mjs");
  start();
  for (const std::string path : {"/mcp", "/mcp/echo"}) {
    DownstreamClientOptions older;
    older.name = "older";
    older.sdk = "@modelcontextprotocol/sdk-1-17";
    auto c = client(path, older);
    EXPECT_EQ(c->connected()["protocolVersion"], "2025-06-18") << path;
    auto call = c->request(1, "tools/call", {{"name", path == "/mcp" ? "echo__echo" : "echo"}, {"arguments", {{"text", "hi"}}}});
    ASSERT_EQ(call["event"], "result") << path << " " << call.dump();
    EXPECT_EQ(call["result"]["content"][0]["text"], "hi");
    auto listed = c->request(2, "tools/list");
    EXPECT_EQ(listed["event"], "result") << listed.dump();
  }
  // The newest SDK still gets the newest version.
  EXPECT_EQ(client("/mcp")->connected()["protocolVersion"], "2025-11-25");
  // A version the proxy does not speak is answered with its newest.
  for (const std::string asked : {"1999-01-01", "2025-03-26"}) {
    json init = json::parse(initialize_body());
    init["params"]["protocolVersion"] = asked;
    HttpAnswer a = raw_post("/mcp", init.dump());
    EXPECT_EQ(a.message()["result"]["protocolVersion"], asked == "2025-03-26" ? asked : "2025-11-25") << asked;
  }
}

// 8 MiB of empty objects builds a quarter of a gigabyte: a call refused on its name must
// never build it, however many come at once.
TEST_F(HandlerBounds, EightLargeCallsRefusedOnTheirNameCostNearTheirSize) {
  start();
  const std::string session = open_session();
  std::string body = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"nobody__x","arguments":{"items":[)";
  while (body.size() < 8 * kMiB - 64) body += "{},";
  body.back() = ']';
  body += "}}}";
  ASSERT_LE(body.size(), 8 * kMiB);
  // One id each: ids in flight on a session must differ.
  std::vector<std::string> bodies(8, body);
  const std::size_t id_at = body.find("\"id\":5") + 5;
  for (int i = 0; i < 8; ++i) bodies[i][id_at] = static_cast<char>('1' + i);
  body.clear();
  testing_support::reset_peak_rss();
  const std::size_t before = testing_support::rss_bytes();
  std::vector<std::thread> clients;
  std::vector<HttpAnswer> answers(8);
  std::vector<double> seconds(8);
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      const auto t0 = std::chrono::steady_clock::now();
      answers[i] = raw_post("/mcp", bodies[i], session);
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  for (auto& t : clients) t.join();
  const std::size_t peak = testing_support::peak_rss_bytes();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i].message()["error"]["message"], "unknown tool 'nobody__x': expected '{slug}__{tool}'") << i;
    std::cout << "refused in " << seconds[i] << " s\n";
  }
  EXPECT_LT(peak - before, 256 * kMiB) << "peak grew by " << (peak - before) / kMiB << " MiB";
  auto f = flows();
  ASSERT_EQ(f.size(), 8u);
  for (const auto& e : f) {
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.method, "tools/call nobody__x");
    EXPECT_EQ(e.req_json, "{\n  \"arguments\": \"\xE2\x80\xA6 (not read)\",\n  \"name\": \"nobody__x\"\n}");
  }
}

TEST_F(HandlerBounds, ALargeCallToAKnownToolIsReadWholeAndForwarded) {
  connect("s1", "Echo", "echo.mjs");
  start();
  auto c = client();
  // Past the size read at once, with an array member that is only built once let through.
  json padding = json::array();
  for (int i = 0; i < 40000; ++i) padding.push_back(json::object({{"n", i}}));
  auto call = c->request(1, "tools/call", {{"name", "echo__echo"}, {"arguments", {{"text", "whole"}, {"padding", padding}}}});
  ASSERT_EQ(call["event"], "result") << call.dump().substr(0, 500);
  EXPECT_EQ(call["result"]["content"][0]["text"], "whole");
  auto f = flows();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].status, 200);
  // The request text is cut while written: the log's cap and its mark.
  EXPECT_EQ(f[0].req_json.size(), 65536u);
  EXPECT_TRUE(f[0].req_json.ends_with("\xE2\x80\xA6 (truncated)"));
}

// Names of a megabyte: every text a flow keeps is cut, so the log holds what its caps allow.
TEST_F(HandlerBounds, FlowsOfMegabyteNamesKeepOnlyTheirCaps) {
  start();
  // Words, not one run of a letter: the flow's token count of its cut texts stays quick.
  std::string huge;
  while (huge.size() < 1024 * 1024) huge += "name ";
  const std::string session = open_session("/mcp", huge);
  const std::size_t before = testing_support::rss_bytes();
  // 30 are enough to show it: whole names cost a flow more than 4 MB, so 100 MB at most.
  for (int i = 0; i < 30; ++i) {
    json call = {{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", {{"name", "nobody__" + huge}}}};
    HttpAnswer a = raw_post("/mcp", call.dump(), session);
    ASSERT_EQ(a.status, 200) << a.head;
  }
  auto f = flows();
  const std::size_t after = testing_support::rss_bytes();
  EXPECT_LT(after - std::min(before, after), 100 * kMiB) << "grew by " << (after - before) / kMiB << " MiB";
  ASSERT_EQ(f.size(), 30u);
  for (const auto& e : f) {
    EXPECT_EQ(e.method, "tools/call nobody__" + huge.substr(0, 256 - 3 - 19) + "\xE2\x80\xA6");
    EXPECT_EQ(e.client, huge.substr(0, 256 - 3) + "\xE2\x80\xA6");
    EXPECT_LE(e.req_json.size(), 65536u);
    EXPECT_LE(e.res_json.size(), 65536u);
  }
  EXPECT_EQ(state.downstream_clients()[0].size(), 256u);
}

}  // namespace
