// A server's request made during a client's forwarded call reaches that client on the call's
// own POST stream, and a client that left without ending its session is passed over at
// once: real upstreams (the SDK's Streamable HTTP server and an SDK server over stdio), the
// SDK's client and a client written by hand on a plain socket downstream.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "proxy_client.hpp"
#include "support/node_server.hpp"

namespace {

using namespace proxy_test;
using namespace std::chrono_literals;

enum class Upstream { http, stdio };

struct UpstreamCase {
  std::string what;
  Upstream kind;
};

void PrintTo(const UpstreamCase& c, std::ostream* os) { *os << c.what; }

const std::vector<UpstreamCase> kUpstreams{{"Streamable HTTP upstream", Upstream::http},
                                           {"stdio upstream", Upstream::stdio}};

class ServerRequestStream : public HandlerFixture {
 protected:
  // Connects the upstream as "Asker" (endpoint "/mcp/asker"): both serve "ask_sampling",
  // which asks the client of the call for a sampling and answers what it got.
  void connect_asker(Upstream kind) {
    if (kind == Upstream::stdio) {
      connect("s1", "Asker", "server_requests.mjs");
      return;
    }
    http_server = std::make_unique<testing_support::NodeServer>(rt.executor(), "http_sdk.mjs");
    auto r = rt.block_on(manager.connect_http("s1", http_server->url(), std::nullopt, {}));
    ASSERT_TRUE(r.ok()) << r.error().display();
    routes.push_back({"s1", "Asker", "asker", "http", "connected"});
    state.set_routes(routes, ++reads);
  }

  static testing_support::DownstreamClientOptions sampler(std::string name, bool get_stream) {
    testing_support::DownstreamClientOptions o;
    o.name = std::move(name);
    o.caps = {{"sampling", json::object()}};
    if (!get_stream) o.env["DOWNSTREAM_NO_GET"] = "1";
    return o;
  }

  std::vector<proxy::FlowEntry> flows_out() {
    std::vector<proxy::FlowEntry> out;
    for (auto& f : flows()) {
      if (f.direction == "out") out.push_back(std::move(f));
    }
    return out;
  }

  std::unique_ptr<testing_support::NodeServer> http_server;
};

std::string tool_text(const json& answer) { return answer["result"]["content"][0].value("text", ""); }

// An SDK client without a GET stream gets the sampling request of its own call, and the
// call completes with the client's answer.
class ServerRequestStreamSdk : public ServerRequestStream, public ::testing::WithParamInterface<UpstreamCase> {};

TEST_P(ServerRequestStreamSdk, AClientWithoutAGetStreamGetsItsCallsRequestOnTheCallsStream) {
  connect_asker(GetParam().kind);
  start();
  auto c = client("/mcp/asker", sampler("nostream", false));
  const auto started = std::chrono::steady_clock::now();
  auto done = c->request(1, "tools/call", {{"name", "ask_sampling"}, {"arguments", json::object()}});
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << GetParam().what << ": the call took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  ASSERT_EQ(done["event"], "result") << done.dump();
  EXPECT_FALSE(done["result"].value("isError", false)) << done.dump();
  EXPECT_NE(tool_text(done).find("sampled by nostream"), std::string::npos) << done.dump();
  // With no GET stream, the POST of its call is the only way it could have come.
  auto asked = c->drain_events("server_request");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "sampling/createMessage");
  auto out = flows_out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].client, "nostream");
  EXPECT_EQ(out[0].status, 200);
  EXPECT_EQ(state.downstream().call_routes(), 0u);
}

// A client that left without ending its session (no DELETE), newest and able to sample, is
// asked first: with no stream to it the request fails at once and the next client answers.
TEST_P(ServerRequestStreamSdk, AClientThatLeftIsPassedOverAtOnce) {
  connect_asker(GetParam().kind);
  start();
  auto stays = client("/mcp/asker", sampler("stays", true));
  auto left = client("/mcp/asker", sampler("left", false));
  (void)stays->request(90, "tools/list");
  (void)left->request(90, "tools/list");
  left->drop();
  left.reset();
  EXPECT_EQ(state.downstream_clients(), (std::vector<std::string>{"stays", "left"}));

  const auto started = std::chrono::steady_clock::now();
  auto done = stays->request(1, "tools/call", {{"name", "ask_sampling"}, {"arguments", json::object()}});
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << GetParam().what << ": the call took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  ASSERT_EQ(done["event"], "result") << done.dump();
  EXPECT_FALSE(done["result"].value("isError", false)) << done.dump();
  EXPECT_NE(tool_text(done).find("sampled by stays"), std::string::npos) << done.dump();
  // The one that left was tried, failed and was dropped from the list.
  EXPECT_EQ(state.downstream_clients(), (std::vector<std::string>{"stays"}));
  auto out = flows_out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].client, "stays");
  // Waiting for a stream to a client that left costs a fixed 3 s; well under it, it was not
  // waited for.
  EXPECT_LT(took, 2500ms);
}

INSTANTIATE_TEST_SUITE_P(Upstreams, ServerRequestStreamSdk, ::testing::ValuesIn(kUpstreams),
                         [](const auto& info) { return info.param.kind == Upstream::http ? "http" : "stdio"; });

// The body of a chunked HTTP/1.1 answer read so far, and its SSE messages in order.
std::vector<json> sse_messages(const std::string& received) {
  std::vector<json> messages;
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos) return messages;
  std::string body;
  std::size_t at = head_end + 4;
  for (;;) {
    const std::size_t line_end = received.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(received.substr(at, line_end - at), nullptr, 16);
    if (size == 0 || line_end + 2 + size > received.size()) break;
    body.append(received, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  for (std::size_t data = body.find("data: "); data != std::string::npos; data = body.find("data: ", data + 6)) {
    const std::size_t end = body.find('\n', data);
    if (end == std::string::npos) break;
    auto m = json::parse(body.substr(data + 6, end - data - 6), nullptr, false);
    if (!m.is_discarded()) messages.push_back(std::move(m));
  }
  return messages;
}

// The messages of the answer on `raw` once `count` of them have come whole (or the server
// closed, or it stopped sending).
std::vector<json> messages_once(RawConnection& raw, std::size_t count) {
  auto messages = sse_messages(raw.received());
  for (int i = 0; i < 1000 && messages.size() < count && !raw.closed(); ++i) {
    const std::size_t had = raw.received().size();
    if (raw.read_at_least(had + 1).size() == had) break;
    messages = sse_messages(raw.received());
  }
  return messages;
}

// A client written by hand, which never opens a GET stream: the sampling request comes on
// the event stream of its call's POST, before that call's answer, on the same connection.
class ServerRequestStreamRaw : public ServerRequestStream, public ::testing::WithParamInterface<UpstreamCase> {};

TEST_P(ServerRequestStreamRaw, TheRequestComesOnTheCallsStreamBeforeItsAnswer) {
  connect_asker(GetParam().kind);
  start();
  const std::string endpoint = url("/mcp/asker");
  json init = {{"jsonrpc", "2.0"},
               {"id", 1},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-11-25"},
                 {"capabilities", {{"sampling", json::object()}}},
                 {"clientInfo", {{"name", "raw"}, {"version", "1"}}}}}};
  HttpAnswer opened = curl(Protocol::http1, endpoint, mcp_post(init.dump()));
  ASSERT_EQ(opened.status, 200) << opened.head << opened.body;
  const std::string session = opened.header("mcp-session-id").value_or("");
  ASSERT_FALSE(session.empty());
  json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  EXPECT_EQ(curl(Protocol::http1, endpoint, mcp_post(initialized.dump(), std::nullopt, session)).status, 202);

  const std::string call = request_body("tools/call", {{"name", "ask_sampling"}, {"arguments", json::object()}}, 3);
  RawConnection raw(state.active_addr()->port);
  const auto started = std::chrono::steady_clock::now();
  raw.send("POST /mcp/asker HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(state.active_addr()->port) +
           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
           "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\nContent-Length: " +
           std::to_string(call.size()) + "\r\n\r\n" + call);
  auto before = messages_once(raw, 1);
  ASSERT_FALSE(before.empty()) << raw.received();
  const json question = before.back();
  ASSERT_EQ(question.value("method", ""), "sampling/createMessage") << raw.received();

  json sampled = {{"role", "assistant"},
                  {"content", {{"type", "text"}, {"text", "sampled by raw"}}},
                  {"model", "raw-model"},
                  {"stopReason", "endTurn"}};
  json reply = {{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", sampled}};
  EXPECT_EQ(curl(Protocol::http1, endpoint, mcp_post(reply.dump(), std::nullopt, session)).status, 202);

  raw.read_until("\r\n0\r\n\r\n");  // the end of the chunked answer
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << GetParam().what << ": the call took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  auto messages = sse_messages(raw.received());
  ASSERT_EQ(messages.size(), 2u) << raw.received();
  EXPECT_EQ(messages[0].value("method", ""), "sampling/createMessage");
  EXPECT_EQ(messages[1]["id"], 3);
  EXPECT_FALSE(messages[1]["result"].value("isError", false)) << messages[1].dump();
  EXPECT_NE(messages[1]["result"]["content"][0].value("text", "").find("sampled by raw"), std::string::npos)
      << messages[1].dump();
}

INSTANTIATE_TEST_SUITE_P(Upstreams, ServerRequestStreamRaw, ::testing::ValuesIn(kUpstreams),
                         [](const auto& info) { return info.param.kind == Upstream::http ? "http" : "stdio"; });

}  // namespace
