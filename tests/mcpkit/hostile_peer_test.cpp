// Servers that send what a careless reader chokes on, over stdio and Streamable HTTP: a
// message nested 100,000 levels deep, descriptions holding lone surrogates and a raw
// invalid byte, an SSE line that never ends. Each may cost the exchange it arrives in,
// never the process or the session.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "mcpkit/client.hpp"
#include "mcpkit/stdio_transport.hpp"
#include "mcpkit/streamable_http.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/node_server.hpp"

namespace {

using namespace std::chrono_literals;
using mcpkit::json;
using testing_support::fixture_script;
using testing_support::NodeServer;

constexpr auto kHangLimit = 60s;  // turns a hang into a failure; nothing is timed
const std::string kFffd = "\xEF\xBF\xBD";

class HostilePeer : public ::testing::Test {
 protected:
  ~HostilePeer() override { stop(); }

  void start_stdio() {
    auto t = mcpkit::StdioTransport::start(rt.executor(), mcpkit::ProcessSpec{"node", {fixture_script("raw_hostile.mjs")}, {}});
    if (!t) throw std::runtime_error(t.error().message);
    std::unique_ptr<mcpkit::Connection> c = std::move(t).value();
    start(std::move(c));
  }

  void start_http(const NodeServer& server) {
    mcpkit::StreamableHttpConfig config;
    config.url = *http::Url::parse(server.url());
    start(std::make_unique<mcpkit::StreamableHttpTransport>(rt.executor(), client, std::move(config)));
  }

  void stop() {
    if (service) rt.block_on(service->cancel());
    service.reset();
  }

  mcpkit::RequestOutcome request(std::string method, json params) {
    return rt.block_on(service->peer().request(std::move(method), std::move(params), kHangLimit));
  }
  mcpkit::RequestOutcome call(const std::string& tool, json args = json::object()) {
    return request("tools/call", json{{"name", tool}, {"arguments", std::move(args)}});
  }
  std::string text_of(const std::string& tool, json args = json::object()) {
    auto r = call(tool, std::move(args));
    if (!r) throw std::runtime_error(tool + ": " + r.error().display());
    return (*r)["content"][0]["text"].get<std::string>();
  }

  rt::Runtime rt{4};
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(rt.executor());
  std::optional<mcpkit::RunningService> service;

 private:
  void start(std::unique_ptr<mcpkit::Connection> c) {
    json init = {{"protocolVersion", "2025-11-25"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "t"}, {"version", "0"}}}};
    auto s = rt.block_on(mcpkit::serve_client(rt.executor(), std::move(c), std::make_shared<mcpkit::Handler>(), init));
    if (!s) throw std::runtime_error(s.error());
    service.emplace(std::move(s).value());
  }
};

const std::map<std::string, std::string> kHttpJson = {{"FIXTURE_SCENARIO", "hostile"}};
const std::map<std::string, std::string> kHttpSse = {{"FIXTURE_SCENARIO", "hostile"}, {"FIXTURE_SSE", "1"}};

TEST_F(HostilePeer, ADeepLineFromAStdioChildIsSkippedAndTheSessionGoesOn) {
  testing::internal::CaptureStderr();
  start_stdio();
  // The child prints the deep notification, then its answer to the call.
  EXPECT_EQ(text_of("deep", {{"levels", 100000}}), "sent 100000");
  EXPECT_EQ(text_of("echo", {{"text", "after"}}), "after");
  stop();
  std::string err = testing::internal::GetCapturedStderr();
  const std::size_t line =
      std::string(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":)").size() +
      200000 + 2;
  EXPECT_NE(err.find("(" + std::to_string(line) + " bytes, JSON nested deeper than 128 levels)"), std::string::npos)
      << err.substr(0, 400);
}

TEST_F(HostilePeer, ADeepHttpAnswerFailsItsExchangeAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string failure;
  } cases[] = {
      {"JSON body", kHttpJson, "Transport send error: invalid JSON-RPC answer: JSON nested deeper than 128 levels"},
      // The stream stays open after the event: the request must not wait for its end.
      {"SSE event", kHttpSse, "Transport send error: invalid SSE message: JSON nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeServer server(rt.executor(), "http_raw.mjs", c.env);
    start_http(server);
    auto r = call("deep", {{"levels", 100000}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.failure);
    EXPECT_EQ(text_of("echo", {{"text", "after"}}), "after");
    stop();
  }
}

// The fixture sends "data: " and then 64 KiB pieces without a line end until the client
// goes away (or a gigabyte has gone out). The call fails once the line passes 16 MiB and
// the client drops that stream; the next calls on the same session are answered.
TEST_F(HostilePeer, AnSseLineWithoutEndFailsItsRequestAfterSixteenMebibytes) {
  NodeServer server(rt.executor(), "http_raw.mjs", kHttpJson);
  start_http(server);
  auto r = call("endless");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Transport send error: SSE line longer than 16777216 bytes");

  // Answered once the fixture saw the stream close, with how much it had written by then.
  std::string status = text_of("endless_status");
  ASSERT_EQ(status.rfind("left after ", 0), 0u) << status;
  std::size_t sent = std::stoull(status.substr(11));
  EXPECT_GT(sent, 16u << 20);
  EXPECT_LT(sent, 64u << 20);  // socket buffers on top of the cap, far from the gigabyte
  EXPECT_EQ(text_of("echo", {{"text", "after"}}), "after");
}

// A description cut inside an emoji (JSON.stringify's lone surrogate escape), one starting
// with a lone low surrogate, one holding the raw byte 0xFF: the list is read whole, each
// bad unit one U+FFFD, on every transport.
TEST_F(HostilePeer, BadTextInToolDescriptionsReadsAsReplacementCharacters) {
  const std::map<std::string, std::string> want = {{"echo", "Returns the given text"},
                                                   {"cut_high", "robot " + kFffd},
                                                   {"cut_low", kFffd + " first"},
                                                   {"raw_byte", "byte " + kFffd + " end"}};
  for (const char* transport : {"stdio", "HTTP JSON", "HTTP SSE"}) {
    SCOPED_TRACE(transport);
    std::optional<NodeServer> server;
    if (std::string(transport) == "stdio") {
      start_stdio();
    } else {
      server.emplace(rt.executor(), "http_raw.mjs", std::string(transport) == "HTTP SSE" ? kHttpSse : kHttpJson);
      start_http(*server);
    }
    auto listed = request("tools/list", json::object());
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    std::map<std::string, std::string> got;
    for (const auto& tool : (*listed)["tools"]) got[tool["name"].get<std::string>()] = tool["description"].get<std::string>();
    EXPECT_EQ(got, want);
    EXPECT_EQ(text_of("echo", {{"text", "after"}}), "after");
    stop();
  }
}

}  // namespace
