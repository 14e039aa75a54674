// The server transport driven through StreamableHttpService::handle with requests built
// here: the exact statuses and bodies, what each stream carries, and the bounds.
#include "mcpkit/streamable_http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/use_future.hpp>

#include "mcpkit/request_preview.hpp"
#include "rt/runtime.hpp"
#include "support/rss.hpp"
#include "io_run.hpp"
#include "test_tools.hpp"

namespace {

using namespace mcpkit;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit_testing::Tools;
using mcpkit_testing::within_limit;
using namespace std::chrono_literals;

class MemoryBody : public http::RequestBody {
 public:
  explicit MemoryBody(rt::Result<std::string, http::BodyError> body) : body_(std::move(body)) {}
  awaitable<rt::Result<std::string, http::BodyError>> read_all() override { co_return body_; }

 private:
  rt::Result<std::string, http::BodyError> body_;
};

const json kInitialize = {{"jsonrpc", "2.0"},
                          {"id", 0},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-11-25"},
                            {"capabilities", json::object()},
                            {"clientInfo", {{"name", "raw"}, {"version", "1"}}}}}};

struct Reply {
  unsigned status = 0;
  http::Headers headers;
  std::string body;
  std::shared_ptr<http::BodyStream> stream;
  std::optional<std::string> header(std::string_view n) const { return http::find_header(headers, n); }
};

struct Service : ::testing::Test {
  StreamableHttpServerConfig config() {
    StreamableHttpServerConfig c;
    c.keep_alive = 1h;
    // A POST's answer waits for its first message however slow the machine: whether it
    // comes in JSON or as a stream is then up to what the session sends.
    c.answer_hold = 1h;
    c.cancel = cancel;
    return c;
  }
  void start(StreamableHttpServerConfig c) {
    service.emplace(rt.executor(), std::move(c), [this] {
      ++handlers;
      auto tools = std::make_shared<Tools>();
      tools->asked = asked_tx;
      return tools;
    });
  }
  void SetUp() override {
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    asked_tx = std::move(tx);
    asked = std::move(rx);
    start(config());
  }
  std::string next_asked() {
    return rt.block_on(within_limit([this]() -> awaitable<std::string> {
      auto got = co_await asked.recv();
      co_return got.value_or("channel closed");
    }()));
  }
  void TearDown() override { cancel.cancel(); }

  http::ServerRequest request(std::string method, http::Headers headers, std::string body = {}) {
    http::ServerRequest r;
    r.method = std::move(method);
    r.target = "/mcp";
    r.authority = "localhost:8787";
    r.headers = std::move(headers);
    r.body = std::make_shared<MemoryBody>(std::move(body));
    return r;
  }
  http::Headers post_headers(std::optional<std::string> session = std::nullopt) {
    http::Headers h{{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
    if (session) h.push_back({"Mcp-Session-Id", *session});
    return h;
  }
  Reply send(http::ServerRequest r) {
    auto response = rt.block_on(within_limit(service->handle(std::move(r))));
    return Reply{response.status, response.headers, response.body, response.stream};
  }
  Reply post(const json& message, std::optional<std::string> session = std::nullopt) {
    return send(request("POST", post_headers(session), message.dump()));
  }
  // A POST whose answer waits on what the test does next.
  std::future<Reply> post_later(const json& message, std::optional<std::string> session = std::nullopt) {
    auto handled = [](StreamableHttpService svc, http::ServerRequest r) -> awaitable<Reply> {
      auto response = co_await svc.handle(std::move(r));
      co_return Reply{response.status, response.headers, response.body, response.stream};
    };
    auto r = request("POST", post_headers(session), message.dump());
    return asio::co_spawn(rt.executor(), within_limit(handled(*service, std::move(r))), asio::use_future);
  }
  // The next message of a stream, keep-alive comments skipped; null at its end.
  json next_message(const std::shared_ptr<http::BodyStream>& stream) {
    for (int i = 0; i < 100; ++i) {
      auto sent = rt.block_on(within_limit(stream->next()));
      if (!sent) return nullptr;
      if (sent->rfind("data: ", 0) != 0) continue;
      auto end = sent->find('\n');
      return json::parse(sent->substr(6, end - 6));
    }
    return "too many comments";
  }
  std::optional<std::string> end_of(const std::shared_ptr<http::BodyStream>& stream) {
    return rt.block_on(within_limit(stream->next()));
  }
  // The response a POSTed request got, in JSON or as the last message of its stream.
  json answer(const Reply& r) {
    if (!r.stream) return json::parse(r.body, nullptr, false);
    json last = nullptr;
    for (json m = next_message(r.stream); !m.is_null(); m = next_message(r.stream)) last = std::move(m);
    return last;
  }
  std::string initialize() {
    auto r = post(kInitialize);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.stream);
    auto answered = answer(r);
    EXPECT_EQ(answered["result"]["serverInfo"]["name"], "test") << answered.dump();
    auto id = r.header("Mcp-Session-Id").value_or("");
    EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, id).status, 202u);
    return id;
  }
  json call(const std::string& session, int id, std::string tool, json args = json::object()) {
    auto r = post(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", args}}}},
                  session);
    EXPECT_EQ(r.status, 200u);
    return answer(r);
  }

  rt::Runtime rt{4};
  rt::CancelToken cancel;
  std::atomic<int> handlers{0};
  rt::Sender<std::string> asked_tx;
  rt::Receiver<std::string> asked;
  std::optional<StreamableHttpService> service;
};

TEST_F(Service, HostAndOriginRefusalsComeFirstWithTheirTexts) {
  struct Case {
    std::optional<std::string> authority;
    std::optional<std::string> origin;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, 400, "Bad Request: missing Host header"},
      {"local\xFFhost", std::nullopt, 400, "Bad Request: Invalid Host header encoding"},
      {"localhost:port", std::nullopt, 400, "Bad Request: Invalid Host header"},
      {"[::1:80", std::nullopt, 400, "Bad Request: Invalid Host header"},
      {"evil.example:8787", std::nullopt, 403, "Forbidden: Host header is not allowed"},
      {"localhost:8787", "http://evil.example", 403, "Forbidden: Origin header is not allowed"},
      {"localhost:8787", "null", 403, "Forbidden: Origin header is not allowed"},
      {"127.0.0.1:8787", "not an origin", 403, "Forbidden: Origin header is not allowed"},
  };
  for (const auto& c : cases) {
    auto r = request("POST", post_headers(), kInitialize.dump());
    r.authority = c.authority;
    if (c.origin) r.headers.push_back({"Origin", *c.origin});
    auto reply = send(std::move(r));
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
  }
  EXPECT_EQ(handlers, 0);
  EXPECT_EQ(service->session_count(), 0u);
  // The names that pass open sessions.
  for (std::string host : {"[::1]:8787", "LOCALHOST", "127.0.0.1"}) {
    auto r = request("POST", post_headers(), kInitialize.dump());
    r.authority = host;
    r.headers.push_back({"Origin", "http://localhost:5173"});
    EXPECT_EQ(send(std::move(r)).status, 200u) << host;
  }
  EXPECT_EQ(service->session_count(), 3u);
}

TEST_F(Service, BadRequestsGetTheirStatusesAndNoSession) {
  auto session = initialize();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  struct Case {
    std::string what;
    http::ServerRequest request;
    unsigned status;
    std::string message;  // of the JSON-RPC error body
  };
  auto with = [&](std::string method, http::Headers h, std::string body = {}) {
    return request(std::move(method), std::move(h), std::move(body));
  };
  const std::string json_only = "application/json";
  http::Headers no_sse{{"Accept", json_only}, {"Content-Type", json_only}};
  http::Headers text_body{{"Accept", "application/json, text/event-stream"}, {"Content-Type", "text/plain"}};
  auto versioned = post_headers(session);
  versioned.push_back({"MCP-Protocol-Version", "2024-11-05"});
  auto too_large = request("POST", post_headers(session));
  too_large.body = std::make_shared<MemoryBody>(
      rt::err(http::BodyError{http::BodyError::Kind::too_large, "request body too large"}));
  std::vector<Case> cases;
  cases.push_back({"no event stream accepted", with("POST", no_sse, ping.dump()), 406,
                   "Not Acceptable: Client must accept both application/json and text/event-stream"});
  cases.push_back({"not JSON", with("POST", text_body, ping.dump()), 415,
                   "Unsupported Media Type: Content-Type must be application/json"});
  cases.push_back({"bad JSON", with("POST", post_headers(session), "{\"jsonrpc\":"), 400, ""});
  cases.push_back({"too deep", with("POST", post_headers(), deep), 400, ""});
  cases.push_back({"a batch", with("POST", post_headers(session), json::array({ping}).dump()), 400, ""});
  cases.push_back({"no session", with("POST", post_headers(), ping.dump()), 400,
                   "Bad Request: Mcp-Session-Id header is required"});
  cases.push_back({"unknown session", with("POST", post_headers("nope"), ping.dump()), 404, "Session not found"});
  cases.push_back({"old version", with("POST", versioned, ping.dump()), 400, "Bad Request: Unsupported protocol version"});
  cases.push_back({"too large", std::move(too_large), 413, "Payload Too Large: request body too large"});
  cases.push_back({"GET without SSE", with("GET", {{"Accept", json_only}, {"Mcp-Session-Id", session}}), 406,
                   "Not Acceptable: Client must accept text/event-stream"});
  cases.push_back({"GET unknown", with("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", "x"}}), 404,
                   "Session not found"});
  cases.push_back({"DELETE unnamed", with("DELETE", {}), 400, "Bad Request: Mcp-Session-Id header is required"});
  cases.push_back({"PUT", with("PUT", post_headers(session), ping.dump()), 405, "Method Not Allowed"});
  for (auto& c : cases) {
    auto reply = send(std::move(c.request));
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.header("Content-Type"), "application/json") << c.what;
    auto body = json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(body.contains("id") && body["id"].is_null()) << c.what << ": " << reply.body;
    if (c.message.empty()) {
      EXPECT_EQ(body["error"]["code"], -32700) << c.what << ": " << reply.body;
    } else {
      EXPECT_EQ(body["error"]["message"], c.message) << c.what;
    }
  }
  auto put = send(with("PUT", {}));
  EXPECT_EQ(put.header("Allow"), "GET, POST, DELETE");
  EXPECT_EQ(handlers, 1);
  EXPECT_EQ(service->session_count(), 1u);
}

TEST_F(Service, RequestsAnswerOnTheirStreamAndServerMessagesUseTheGetStream) {
  auto session = initialize();
  EXPECT_EQ(call(session, 1, "echo", {{"a", 1}})["result"]["content"][0]["text"], R"({"a":1})");

  // With no GET stream a notification is dropped; the call still answers.
  EXPECT_EQ(call(session, 2, "tell", {{"n", 1}})["result"]["content"][0]["text"], R"({"n":1})");

  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  ASSERT_EQ(get.status, 200u);
  auto second = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  EXPECT_EQ(second.status, 409u);

  auto told = call(session, 3, "tell", {{"n", 2}});
  EXPECT_EQ(told["id"], 3);
  auto note = next_message(get.stream);
  EXPECT_EQ(note["method"], "notifications/message");
  EXPECT_EQ(note["params"]["data"], (json{{"n", 2}}));

  // A request to the client goes out on the GET stream; its answer, POSTed, reaches it.
  auto asking = post_later(json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}},
                           session);
  auto ask = next_message(get.stream);
  ASSERT_EQ(ask["method"], "roots/list") << ask.dump();
  // A second request with the running one's id would end its stream: refused.
  auto twin = post(json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}}, session);
  EXPECT_EQ(twin.status, 400u);
  EXPECT_EQ(twin.body, R"({"error":{"code":-32600,"message":"Invalid Request: a request with this id is still running"},)"
                       R"("id":4,"jsonrpc":"2.0"})");
  // Another session's answer with the same id settles nothing here.
  auto other = initialize();
  json roots = {{"roots", json::array({{{"uri", "file:///w"}}})}};
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"roots", json::array()}}}}, other).status,
            202u);
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", roots}}, session).status, 202u);
  // Nothing went to the POST before its answer (the request to the client took the GET
  // stream): it is answered in JSON.
  auto asked = asking.get();
  EXPECT_EQ(asked.header("Content-Type"), "application/json");
  EXPECT_EQ(answer(asked)["result"]["content"][0]["text"], roots.dump());

  // DELETE ends the session and its GET stream; its id is then unknown.
  auto gone = send(request("DELETE", {{"Mcp-Session-Id", session}}));
  EXPECT_EQ(gone.status, 200u);
  EXPECT_EQ(end_of(get.stream), std::nullopt);
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "ping"}}, session).status, 404u);
  EXPECT_EQ(service->session_count(), 1u);
}

TEST_F(Service, ARequestToAClientWithoutAStreamFailsAfterTheWaitAndDeleteFailsWhatWaits) {
  auto c = config();
  c.stream_wait = 50ms;
  start(c);
  auto session = initialize();
  auto failed = call(session, 1, "ask");
  EXPECT_EQ(failed["result"]["content"][0]["text"], "Transport send error: no stream to the client opened in time");
  EXPECT_EQ(next_asked(), "Transport send error: no stream to the client opened in time");

  // One held while the stream opens goes out on it; one left waiting fails with the session.
  auto c2 = config();
  c2.stream_wait = 1h;
  start(c2);
  session = initialize();
  auto asking = post_later(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}},
                           session);
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  EXPECT_EQ(next_message(get.stream)["method"], "roots/list");
  EXPECT_EQ(send(request("DELETE", {{"Mcp-Session-Id", session}})).status, 200u);
  EXPECT_EQ(next_asked(), "Transport closed");
  EXPECT_EQ(answer(asking.get()), nullptr);
  EXPECT_EQ(service->session_count(), 0u);
}

TEST_F(Service, ProgressGoesWithItsRequestAndACancelEndsTheRequestsStream) {
  auto session = initialize();
  auto counting = post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                            {"params", {{"name", "progress"}, {"_meta", {{"progressToken", "p1"}}}}}},
                       session);
  auto step = next_message(counting.stream);
  EXPECT_EQ(step["method"], "notifications/progress");
  EXPECT_EQ(step["params"]["progressToken"], "p1");
  EXPECT_EQ(next_message(counting.stream)["id"], 1);
  EXPECT_EQ(end_of(counting.stream), std::nullopt);

  // "ask" waits for the client's answer, which never comes; the client gives the request
  // up. Its question on the GET stream shows the request is running.
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  auto asking = post_later(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}},
                           session);
  EXPECT_EQ(next_message(get.stream)["method"], "roots/list");
  auto cancelled = post(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}},
                        session);
  EXPECT_EQ(cancelled.status, 202u);
  EXPECT_EQ(answer(asking.get()), nullptr);
  EXPECT_EQ(call(session, 3, "echo")["id"], 3);
}

// How a POSTed request is answered follows what the session sends for it: the answer
// alone in JSON; progress (or anything else) before it, or a hold that ran out, opens the
// event stream, which then carries the answer too.
TEST_F(Service, AnAnswerThatComesFirstIsJsonAndAnythingBeforeItOpensAStream) {
  auto session = initialize();
  struct Case {
    std::string what;
    json call;
    std::string content_type;
    std::vector<std::string> methods;  // of the stream's messages before the answer
  };
  const std::vector<Case> cases{
      {"an answer alone", {{"name", "echo"}, {"arguments", {{"a", 1}}}}, "application/json", {}},
      {"a log line, but to the GET stream", {{"name", "tell"}, {"arguments", {{"n", 1}}}}, "application/json", {}},
      {"progress first", {{"name", "progress"}, {"_meta", {{"progressToken", 7}}}}, "text/event-stream",
       {"notifications/progress"}},
  };
  int id = 100;
  for (const auto& c : cases) {
    auto r = post(json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"}, {"params", c.call}}, session);
    EXPECT_EQ(r.status, 200u) << c.what;
    EXPECT_EQ(r.header("Content-Type"), c.content_type) << c.what;
    if (c.content_type == "application/json") {
      EXPECT_FALSE(r.stream) << c.what;
      auto body = json::parse(r.body);
      EXPECT_EQ(body["id"], id) << c.what;
      EXPECT_TRUE(body.contains("result")) << c.what << ": " << r.body;
      continue;
    }
    ASSERT_TRUE(r.stream) << c.what;
    for (const auto& method : c.methods) EXPECT_EQ(next_message(r.stream)["method"], method) << c.what;
    EXPECT_EQ(next_message(r.stream)["id"], id) << c.what;
    EXPECT_EQ(end_of(r.stream), std::nullopt) << c.what;
  }

  // Nothing for the POST within the hold: its stream opens, empty, and the answer follows
  // on it once the client has answered the tool's question.
  auto c = config();
  c.answer_hold = 20ms;
  start(c);
  session = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  auto asking = post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}},
                     session);
  EXPECT_EQ(asking.header("Content-Type"), "text/event-stream");
  ASSERT_TRUE(asking.stream);
  auto ask = next_message(get.stream);
  ASSERT_EQ(ask["method"], "roots/list") << ask.dump();
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"roots", json::array()}}}}, session).status,
            202u);
  EXPECT_EQ(next_message(asking.stream)["id"], 1);
  EXPECT_EQ(end_of(asking.stream), std::nullopt);
}

// A POST's hold ends at its own time, whatever the holds of the session's earlier POSTs,
// answered in time, were: neither at theirs nor never.
TEST_F(Service, EachPostsHoldEndsAtItsOwnTimeAfterEarlierOnesWereAnswered) {
  auto c = config();
  c.answer_hold = 400ms;
  start(c);
  auto session = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  ASSERT_EQ(get.status, 200u);
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(call(session, id, "echo")["id"], id);
  std::this_thread::sleep_for(200ms);
  const auto posted = std::chrono::steady_clock::now();
  auto asking = post(json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}},
                     session);
  EXPECT_GE(std::chrono::steady_clock::now() - posted, c.answer_hold);
  EXPECT_EQ(asking.header("Content-Type"), "text/event-stream");
  ASSERT_TRUE(asking.stream);
  auto ask = next_message(get.stream);
  ASSERT_EQ(ask["method"], "roots/list") << ask.dump();
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"roots", json::array()}}}}, session).status,
            202u);
  EXPECT_EQ(next_message(asking.stream)["id"], 9);
  EXPECT_EQ(end_of(asking.stream), std::nullopt);
}

TEST_F(Service, AStreamNobodyReadsIsCutAtItsBound) {
  auto c = config();
  c.max_unwritten_bytes = 4096;
  start(c);
  auto session = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  ASSERT_EQ(get.status, 200u);
  call(session, 1, "tell", {{"n", 1}});
  EXPECT_EQ(next_message(get.stream)["params"]["data"], (json{{"n", 1}}));
  // Each call sends a notification of about 1 KB to a stream nobody pulls: the fifth is
  // over the bound, and the stream ends without what was queued.
  for (int i = 0; i < 8; ++i) call(session, 10 + i, "tell", {{"pad", std::string(1000, 'x')}});
  EXPECT_EQ(end_of(get.stream), std::nullopt);
  // The session lives on, and a new GET stream may open.
  EXPECT_EQ(send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}})).status, 200u);
}

TEST_F(Service, AnIdleSessionEndsAndAnOpenStreamKeepsOneAlive) {
  auto c = config();
  // Long enough that the second session's stream opens before its limit, however busy the
  // machine running the tests.
  c.idle_limit = 1s;
  start(c);
  auto idle = initialize();
  auto kept = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", kept}}));
  ASSERT_EQ(get.status, 200u);
  for (int i = 0; i < 1000 && service->session_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service->session_count(), 1u);
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, idle).status, 404u);
  EXPECT_EQ(call(kept, 2, "echo")["id"], 2);
}

// The idle clock starts again with every request: a session used more often than its limit
// lives for several limits in all, and ends one limit after its last use.
TEST_F(Service, EachRequestStartsTheIdleClockAgain) {
  auto c = config();
  c.idle_limit = 1s;
  start(c);
  auto session = initialize();
  const auto started = std::chrono::steady_clock::now();
  int id = 1;
  while (std::chrono::steady_clock::now() - started < 2500ms) {
    ASSERT_EQ(call(session, id, "echo")["id"], id);
    ++id;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(service->session_count(), 1u);
  for (int i = 0; i < 1000 && service->session_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service->session_count(), 0u);
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}, session).status, 404u);
}

TEST_F(Service, TheCancelTokenEndsEverySessionAndStream) {
  auto a = initialize();
  auto b = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", a}}));
  auto listening = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", b}}));
  auto asking = post_later(json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "ask"}}}}, b);
  // The tool waits on the client once its request is on b's stream. Cancelling before that
  // could end the session before the tool ran, and nothing would ever be asked.
  EXPECT_EQ(next_message(listening.stream)["method"], "roots/list");
  cancel.cancel();
  // The request to the client fails with the session's end, whichever side of it sees the
  // end first: the session itself or the transport holding the request for a stream.
  const std::string asked = next_asked();
  EXPECT_TRUE(asked == "Transport closed" || asked == "Transport send error: transport closed") << asked;
  EXPECT_EQ(service->session_count(), 0u);
  EXPECT_EQ(end_of(get.stream), std::nullopt);
  EXPECT_EQ(end_of(listening.stream), std::nullopt);
  EXPECT_EQ(answer(asking.get()), nullptr);
  EXPECT_EQ(post(kInitialize).status, 503u);
}

TEST_F(Service, KeepAliveCommentsFlowOnAQuietStream) {
  auto c = config();
  c.keep_alive = 10ms;
  start(c);
  auto session = initialize();
  auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}}));
  EXPECT_EQ(end_of(get.stream), ": keep-alive\n\n");
  EXPECT_EQ(end_of(get.stream), ": keep-alive\n\n");
}

}  // namespace

namespace {

json refused_call(std::size_t empty_objects, std::string name = "refused") {
  json args = json::array();
  for (std::size_t i = 0; i < empty_objects; ++i) args.push_back(json::object());
  return json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
              {"params", {{"name", std::move(name)}, {"arguments", {{"items", std::move(args)}}}, {"note", "kept"}}}};
}

TEST_F(Service, ALargeRequestIsScreenedOnItsSmallMembersBeforeTheRestIsBuilt) {
  auto session = initialize();
  // A small one is never screened: the tool itself answers.
  auto small = call(session, 1, "refused", {{"items", json::array({json::object()})}});
  EXPECT_EQ(small["result"]["content"][0]["text"], R"({"items":[{}]})") << small.dump();
  // A large one of that name is refused on what the screen saw: the large member in place
  // as a mark, the small ones as sent.
  const json large = refused_call(30000);
  ASSERT_GT(large.dump().size(), kReadWholeBytes);
  auto r = post(large, session);
  ASSERT_EQ(r.status, 200u);
  auto refused = answer(r);
  EXPECT_EQ(refused["error"]["code"], kInvalidParams) << refused.dump();
  const json seen = {{"arguments", kUnreadMember}, {"name", "refused"}, {"note", "kept"}};
  EXPECT_EQ(refused["error"]["message"], "refused, seen: " + seen.dump());
  // A large one the screen lets through reaches its tool whole.
  json echoed = large;
  echoed["params"]["name"] = "echo";
  auto through = post(echoed, session);
  EXPECT_EQ(answer(through)["result"]["content"][0]["text"], large["params"]["arguments"].dump());
  // A large text that is no JSON is refused: the screen passes on only what parses.
  std::string broken = large.dump();
  broken.pop_back();
  auto bad = send(request("POST", post_headers(session), broken));
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, R"({"error":{"code":-32700,"message":"Parse error: not valid JSON"},"id":null,"jsonrpc":"2.0"})");
}

TEST_F(Service, ARefusedLargeRequestCostsNearItsSize) {
  auto session = initialize();
  // 8 MiB of empty objects, written as text: a quarter of a gigabyte once built.
  std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"refused","arguments":{"items":[)";
  while (body.size() < 8 * testing_support::kMiB - 64) body += "{},";
  body.back() = ']';
  body += "}}}";
  ASSERT_GT(body.size(), 8'000'000u);
  testing_support::reset_peak_rss();
  const std::size_t before = testing_support::rss_bytes();
  auto r = send(request("POST", post_headers(session), body));
  auto refused = answer(r);
  EXPECT_EQ(refused["error"]["code"], kInvalidParams) << refused.dump().substr(0, 300);
  const std::size_t peak = testing_support::peak_rss_bytes();
  EXPECT_LT(peak - before, 96 * testing_support::kMiB) << "peak grew by " << (peak - before) / testing_support::kMiB << " MiB";
}

TEST_F(Service, SessionsPastTheLimitEndTheOldestIdleOneOrAreRefused) {
  auto c = config();
  c.sessions = std::make_shared<SessionLimit>(3);
  start(c);
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<http::BodyStream>> streams;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(initialize());
    auto get = send(request("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", ids.back()}}));
    ASSERT_EQ(get.status, 200u);
    streams.push_back(get.stream);
  }
  // Every session has its stream open: none is idle, so a fourth is refused.
  auto refused = post(kInitialize);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(json::parse(refused.body)["error"]["message"],
            "Service Unavailable: too many sessions are open and none is idle; end one (DELETE) and try again");
  EXPECT_FALSE(refused.header("Mcp-Session-Id"));
  // The second one's stream goes: that session is idle, and the next new one ends it.
  streams[1].reset();
  auto fourth = initialize();
  EXPECT_FALSE(fourth.empty());
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, ids[1]).status, 404u);
  EXPECT_EQ(post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, ids[0]).status, 200u);
  EXPECT_EQ(service->session_count(), 3u);
  EXPECT_EQ(c.sessions->open(), 3u);
}

TEST_F(Service, SessionAttemptsPastTheLimitKeepNoMoreThanItAllows) {
  auto c = config();
  c.sessions = std::make_shared<SessionLimit>(100);
  start(c);
  // Each pads its capabilities with 60 KB: a session that kept them would hold it all.
  json padded = kInitialize;
  padded["params"]["capabilities"] = {{"experimental", {{"pad", std::string(60000, 'x')}}}};
  const std::string body = padded.dump();
  const std::size_t before = testing_support::rss_bytes();
  for (int i = 0; i < 3000; ++i) {
    auto r = send(request("POST", post_headers(), body));
    ASSERT_EQ(r.status, 200u) << i;
    ASSERT_FALSE(answer(r).is_null());
  }
  EXPECT_EQ(service->session_count(), 100u);
  EXPECT_EQ(c.sessions->open(), 100u);
  const std::size_t after = testing_support::rss_bytes();
  EXPECT_LT(after - std::min(after, before), 64 * testing_support::kMiB)
      << "grew by " << (after - before) / testing_support::kMiB << " MiB";
}

}  // namespace
