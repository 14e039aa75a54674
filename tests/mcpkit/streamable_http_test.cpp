// The Streamable HTTP client transport against the SDK's own server and against raw
// servers for what the SDK never does (expired sessions, cut streams, refused GETs).

#include "mcpkit/streamable_http.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <utility>

#include "io_run.hpp"
#include "mcpkit/client.hpp"
#include "rt/runtime.hpp"
#include "support/node_server.hpp"
#include "support/refusing_port.hpp"
#include "support/request_log.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;
using mcpkit_testing::within_limit;
using testing_support::NodeServer;
using testing_support::posts_of;

// The initialize parameters passed to serve_client by every start. The sampling capability matches
// what Recorder answers, and the protocol version is the one the session test expects back in the
// mcp-protocol-version header, so change the two together.
json init_params() {
  return json{{"protocolVersion", "2025-11-25"},
              {"capabilities", {{"sampling", json::object()}}},
              {"clientInfo", {{"name", "t"}, {"version", "0"}}}};
}

// Records notifications; answers sampling with a fixed message.
class Recorder : public mcpkit::Handler {
 public:
  awaitable<rt::Result<json, mcpkit::ErrorObject>> handle_request(const mcpkit::Request& r, mcpkit::Peer p) override {
    if (r.method == "sampling/createMessage")
      co_return json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hi"}}}, {"model", "m"}};
    // Requests other than sampling fall through to the base class, so this override changes the
    // answer for one method alone.
    co_return co_await Handler::handle_request(r, p);
  }
  awaitable<void> handle_notification(const mcpkit::Notification& n, mcpkit::Peer) override {
    // Notifications are handled on the runtime while the test thread polls seen(), so both sides
    // take the mutex. No co_await happens while it is held.
    std::lock_guard g(mutex);
    // One string per notification: method, a space, then the params as compact JSON. A
    // notification without params is recorded with the text "null", so prefix checks on the method
    // still work.
    notes.push_back(n.method + " " + n.params.value_or(json()).dump());
    co_return;
  }
  // Returns a copy, so a test can walk the list without the lock while more notifications come in.
  std::vector<std::string> seen() {
    std::lock_guard g(mutex);
    return notes;
  }
  std::mutex mutex;
  std::vector<std::string> notes;
};

// Test bodies are plain synchronous code: each coroutine is driven to its end with block_on on the
// fixture's runtime. A test starts a NodeServer, calls start_ok, talks through the stored service,
// and then compares what the server logged.
class StreamableHttp : public ::testing::Test {
 protected:
  // The body runs before any member is destroyed, so the service is cancelled while the runtime,
  // client and recorder still exist. Tests that cancelled and reset the service themselves skip
  // this.
  ~StreamableHttp() override {
    if (service) rt.block_on(service->cancel());
  }

  // Reads accept_limit and tail at the moment of the call, so a test has to set them before start
  // or start_ok. Left unset, the config keeps its own defaults. The URL must parse, since the
  // result is dereferenced unchecked.
  std::unique_ptr<mcpkit::StreamableHttpTransport> transport(const std::string& url, http::Headers headers = {}) {
    mcpkit::StreamableHttpConfig config;
    config.url = *http::Url::parse(url);
    config.headers = std::move(headers);
    config.default_retry = 50ms;
    if (accept_limit) config.accept_limit = *accept_limit;
    // Assigns both fields from the pair in order: time limit first, byte limit second.
    if (tail) std::tie(config.tail_limit, config.tail_bytes) = *tail;
    return std::make_unique<mcpkit::StreamableHttpTransport>(rt.executor(), client, std::move(config));
  }

  // Hands the error back instead of throwing, and leaves the service member alone, so a test can
  // check the text of a failed handshake and then start again.
  rt::Result<mcpkit::RunningService, std::string> start(const std::string& url, http::Headers headers = {}) {
    std::unique_ptr<mcpkit::Connection> c = transport(url, std::move(headers));
    return rt.block_on(mcpkit::serve_client(rt.executor(), std::move(c), recorder, init_params()));
  }
  // For tests where the handshake has to succeed: an error becomes an exception, which fails the
  // test with that text. Emplacing replaces any service already stored, so tests that start twice
  // cancel and reset the first one before.
  void start_ok(const std::string& url, http::Headers headers = {}) {
    auto s = start(url, std::move(headers));
    if (!s) throw std::runtime_error(s.error());
    service.emplace(std::move(s).value());
  }

  // Returns the raw outcome, so failures can be inspected; text_of is the throwing shortcut. The
  // request is limited to 10 s, which keeps a silent server from hanging the test.
  mcpkit::RequestOutcome call(const std::string& tool, json args = json::object(),
                              std::optional<json> meta = std::nullopt) {
    json params = {{"name", tool}, {"arguments", std::move(args)}};
    if (meta) params["_meta"] = *meta;
    return rt.block_on(service->peer().request("tools/call", std::move(params), 10s));
  }
  // Expects a first content item with a string text. An error outcome throws its display text, and
  // a missing or non-string text throws from the JSON conversion.
  std::string text_of(const std::string& tool, json args = json::object()) {
    auto r = call(tool, std::move(args));
    if (!r) throw std::runtime_error(r.error().display());
    return (*r)["content"][0]["text"].get<std::string>();
  }

  // What the fixture saw: one entry per request.
  json log(const NodeServer& server) {
    http::Request get;
    get.url = *http::Url::parse(server.url("/log"));
    // Sent with the bare HTTP client rather than through the transport, so reading the log needs
    // no session and works after the service is gone.
    auto r = rt.block_on(client->send(std::move(get)));
    if (!r) throw std::runtime_error(r.error());
    auto body = rt.block_on((*r)->read_all());
    return json::parse(*body);
  }
  // For effects the server may see a little after the client call returned: done is given the
  // whole log and says whether the awaited entries are in it.
  template <class Pred>
  json log_once(const NodeServer& server, Pred done) {
    return testing_support::request_log_once(rt, server, std::move(done));
  }

  // Declared first and so destroyed last: the client, the recorder and the service declared below
  // go away while the runtime still exists.
  rt::Runtime rt{4};
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(rt.executor());
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::optional<mcpkit::RunningService> service;
  std::optional<std::chrono::milliseconds> accept_limit;
  std::optional<std::pair<std::chrono::milliseconds, std::size_t>> tail;
};

TEST_F(StreamableHttp, AnSdkSessionCarriesItsIdAndVersionAndEndsWithDelete) {
  NodeServer server(rt.executor(), "http_sdk.mjs");
  start_ok(server.url());
  EXPECT_EQ(text_of("echo", {{"text", "over http"}}), "over http");
  // Cancelling has to come before the log is read, because ending the session is what sends the
  // DELETE checked below.
  rt.block_on(service->cancel());
  service.reset();

  json seen = log(server);
  // Initialize, initialized, the tool call and the DELETE make four; the GET stream adds another.
  // Being an assertion, it also guards the fixed indexes used below.
  ASSERT_GE(seen.size(), 4u);
  const json& init = seen[0];
  EXPECT_EQ(init["method"], "POST");
  EXPECT_EQ(init["rpc"][0]["method"], "initialize");
  EXPECT_EQ(init["headers"]["accept"], "application/json, text/event-stream");
  EXPECT_EQ(init["headers"]["content-type"], "application/json");
  // The id is assigned by the server's answer to initialize, so this one request cannot carry it;
  // the loop below starts at 1 for the same reason.
  EXPECT_FALSE(init["headers"].contains("mcp-session-id"));
  std::string sid;
  bool listened = false, deleted = false;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const json& h = seen[i]["headers"];
    ASSERT_TRUE(h.contains("mcp-session-id")) << seen[i].dump();
    // The first id found becomes the reference that every later request must match.
    if (sid.empty()) sid = h["mcp-session-id"];
    EXPECT_EQ(h["mcp-session-id"], sid);
    EXPECT_EQ(h["mcp-protocol-version"], "2025-11-25");
    if (seen[i]["method"] == "GET") {
      listened = true;
      EXPECT_EQ(h["accept"], "text/event-stream");
    }
    deleted |= seen[i]["method"] == "DELETE";
  }
  // The log is in arrival order, so this also pins that nothing, not even the GET stream, gets in
  // between initialize and initialized.
  EXPECT_EQ(seen[1]["rpc"][0]["method"], "notifications/initialized");
  EXPECT_TRUE(listened);
  EXPECT_TRUE(deleted);
}

TEST_F(StreamableHttp, JsonAnswersAndStatelessServersWorkAlike) {
  // The remaining combinations of session mode and answer format; stateful with event streams is
  // what the test above runs.
  for (auto env : {std::map<std::string, std::string>{{"FIXTURE_JSON", "1"}},
                   std::map<std::string, std::string>{{"FIXTURE_MODE", "stateless"}},
                   std::map<std::string, std::string>{{"FIXTURE_MODE", "stateless"}, {"FIXTURE_JSON", "1"}}}) {
    NodeServer server(rt.executor(), "http_sdk.mjs", env);
    start_ok(server.url());
    EXPECT_EQ(text_of("echo", {{"text", "a"}}), "a");
    EXPECT_EQ(text_of("echo", {{"text", "b"}}), "b");
    // The server dies at the end of each pass but the fixture only at the end of the test, so the
    // service is ended here while its server is still up.
    rt.block_on(service->cancel());
    service.reset();
  }
}

TEST_F(StreamableHttp, ServerMessagesArriveOnTheCallsStreamAndOnTheGetStream) {
  NodeServer server(rt.executor(), "http_sdk.mjs");
  start_ok(server.url());
  auto r = call("progress", {{"steps", 3}}, json{{"progressToken", 7}});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ((*r)["content"][0]["text"], "done");
  // Answered to the sampling request the server sent in the middle of its call.
  EXPECT_EQ(json::parse(text_of("ask_sampling"))["content"]["text"], "hi");

  // The tool answers before its delay is over, so the message belongs to no open call and has to
  // come over the GET stream.
  EXPECT_EQ(text_of("notify_later", {{"delayMs", 100}}), "scheduled");
  // Polls for up to 500 times 10 ms, 5 s in all, and goes on as soon as the last note is the
  // logging message.
  for (int i = 0; i < 500; ++i) {
    auto seen = recorder->seen();
    if (!seen.empty() && seen.back().rfind("notifications/message", 0) == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  auto seen = recorder->seen();
  // Three progress notes, one for each step, and then the logging message: the indexes 0 and 3
  // below depend on this count.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].rfind("notifications/progress {", 0), 0u);
  EXPECT_NE(seen[0].find("\"progressToken\":7"), std::string::npos);
  EXPECT_EQ(seen[3].rfind("notifications/message {", 0), 0u);
}

TEST_F(StreamableHttp, ACutStreamIsResumedWithTheLastEventId) {
  NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "priming_close"}});
  start_ok(raw.url());
  // The answer does not come on the stream of the POST, which the server closes early, but after
  // the client has come back with a GET.
  EXPECT_EQ(text_of("echo", {{"text", "resumed"}}), "resumed");
  bool resumed = false;
  for (const auto& e : log(raw))
    if (e["method"] == "GET" && e["headers"].contains("last-event-id")) {
      resumed = true;
      // A resuming GET must name the last event received, here one whose id ends in "-0".
      EXPECT_TRUE(e["headers"]["last-event-id"].get<std::string>().ends_with("-0"));
    }
  EXPECT_TRUE(resumed);
  rt.block_on(service->cancel());
  service.reset();

  // The same resumption against the SDK's server, which needs an event store to replay what was
  // missed.
  NodeServer sdk(rt.executor(), "http_sdk.mjs", {{"FIXTURE_EVENT_STORE", "1"}, {"FIXTURE_RETRY_MS", "20"}});
  start_ok(sdk.url());
  EXPECT_EQ(text_of("drop_stream"), "resumed");
}

TEST_F(StreamableHttp, AnExpiredSessionIsRenewedOnceAndTheMessageSentAgain) {
  NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "expire_session"}});
  start_ok(raw.url());
  // initialize and initialized used two of the three POSTs of s1.
  EXPECT_EQ(text_of("echo", {{"text", "1"}}), "1");
  EXPECT_EQ(text_of("echo", {{"text", "2"}}), "2");
  EXPECT_EQ(text_of("echo", {{"text", "3"}}), "3");
  // One entry per POST as method@session=status, with "-" where no session id was sent.
  std::vector<std::string> trail;
  for (const auto& e : log(raw))
    if (e["method"] == "POST")
      trail.push_back(e["rpc"][0]["method"].get<std::string>() + "@" + e["headers"].value("mcp-session-id", "-") +
                      "=" + std::to_string(e["status"].get<int>()));
  // The second echo meets the 404 on s1. The client then initializes without an id, gets s2, and
  // posts that same echo again, so the caller just sees "2". The third echo goes straight to s2,
  // which shows the new id is kept.
  EXPECT_EQ(trail, (std::vector<std::string>{"initialize@-=200", "notifications/initialized@s1=202",
                                             "tools/call@s1=200", "tools/call@s1=404", "initialize@-=200",
                                             "notifications/initialized@s2=202", "tools/call@s2=200",
                                             "tools/call@s2=200"}));
}

TEST_F(StreamableHttp, ARefusedGetStreamIsNotRetried) {
  NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "get_405"}});
  start_ok(raw.url());
  EXPECT_EQ(text_of("echo", {{"text", "x"}}), "x");
  // Four times the 50 ms default_retry set in transport(), so a client that did retry would have
  // sent a second GET by now.
  std::this_thread::sleep_for(200ms);
  int gets = 0;
  for (const auto& e : log(raw)) gets += e["method"] == "GET";
  EXPECT_EQ(gets, 1);
}

TEST_F(StreamableHttp, FailuresGiveTheirTexts) {
  NodeServer sdk(rt.executor(), "http_sdk.mjs", {{"FIXTURE_BEARER", "s3cret"}});
  // Uses start rather than start_ok, as the error is what is tested. No service gets stored, so
  // the next start_ok needs no cancel first.
  auto refused = start(sdk.url());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Auth required: HTTP status 401 Unauthorized");
  start_ok(sdk.url(), {{"Authorization", "Bearer s3cret"}});
  // The tool returns the headers of its own request, which shows that configured headers go out on
  // calls after the handshake too.
  EXPECT_EQ(json::parse(text_of("headers"))["authorization"], "Bearer s3cret");
  rt.block_on(service->cancel());
  service.reset();

  NodeServer cut(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "close_mid_answer"}});
  start_ok(cut.url());
  auto r = call("echo", {{"text", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Transport send error: connection closed before message completed");
  rt.block_on(service->cancel());
  service.reset();

  testing_support::RefusingPort refusing;
  auto unreachable = start(refusing.url("/mcp"));
  ASSERT_FALSE(unreachable.ok());
  // 111 is the Linux number for a refused connection, so this text is tied to that platform.
  EXPECT_EQ(unreachable.error(), "error trying to connect: tcp connect error: Connection refused (os error 111)");
}

TEST_F(StreamableHttp, CloseEndsPendingRequestsAtOnce) {
  NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "never_answers"}});
  start_ok(raw.url());
  auto peer = service->peer();
  // Starts out as a different error, so the final check passes just when the task has really
  // stored "Transport closed". It is shared because the task may still write to it after the test
  // returned early.
  auto outcome = std::make_shared<mcpkit::RequestOutcome>(rt::err(mcpkit::RequestError::unexpected()));
  auto pending = rt::spawn(rt.executor(), [peer, outcome]() -> awaitable<void> {
    json params = {{"name", "echo"}, {"arguments", {{"text", "x"}}}};
    // No timeout is given, so closing the transport is what has to end this request.
    auto r = peer.request("tools/call", std::move(params), std::nullopt);
    *outcome = co_await std::move(r);
  });
  // Closed only once the fixture holds the call, so its exchange is open when the transport ends.
  auto holds_the_call = [&] {
    for (const auto& e : log(raw))
      if (e["method"] == "POST" && !e["rpc"].empty() && e["rpc"][0]["method"] == "tools/call") return true;
    return false;
  };
  for (int i = 0; i < 500 && !holds_the_call(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(holds_the_call());
  rt.block_on(service->cancel());
  service.reset();
  // A bounded wait: a request that close leaves hanging fails the test instead of blocking it.
  EXPECT_TRUE(pending.wait_for(5s));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().display(), "Transport closed");
}

// A server that never accepts a notification (or answers it with a stream that never
// ends) holds back neither the requests nor the pings sent after it: by the fixture's own
// record, both arrived and were answered while the notification was still held.
TEST_F(StreamableHttp, ANotificationTheServerHoldsHoldsBackNoRequest) {
  // "forever" leaves the notification unanswered; "stream" answers it with status 200 and a stream
  // that stays open.
  for (std::string hold : {"forever", "stream"}) {
    SCOPED_TRACE(hold);
    NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "slow_accept"}, {"FIXTURE_HOLD", hold}});
    start_ok(raw.url());
    auto peer = service->peer();
    // notify reports success although the server has not accepted the notification, so its result
    // says nothing about delivery.
    auto noted = rt.block_on(within_limit(peer.notify("notifications/roots/list_changed", std::nullopt)));
    EXPECT_TRUE(noted.ok()) << noted.error().display();
    (void)log_once(raw, [](const json& l) { return !posts_of(l, "notifications/roots/list_changed").empty(); });
    EXPECT_EQ(text_of("echo", {{"text", "after"}}), "after");
    EXPECT_TRUE(rt.block_on(within_limit(peer.ping(10s))).ok());

    // In the "forever" case the notification must still be pending here, with status null and no
    // abort, so this read has to come before the default accept limit gives it up.
    json seen = log(raw);
    if (hold == "stream")  // dropped by the client, which the server may learn a little later
      seen = log_once(raw, [](const json& l) { return posts_of(l, "notifications/roots/list_changed")[0]["aborted"] == true; });
    std::vector<std::string> trail;
    for (const auto& e : seen)
      if (e["method"] == "POST" && e["rpc"][0]["method"] != "initialize")
        trail.push_back(e["rpc"][0]["method"].get<std::string>() + "=" + e["status"].dump() +
                        (e["aborted"] == true ? " aborted" : "") + " held " + e["held"].dump());
    if (hold == "forever") {
      EXPECT_EQ(trail, (std::vector<std::string>{"notifications/initialized=202 held 0",
                                                 "notifications/roots/list_changed=null held 0",
                                                 "tools/call=200 held 1", "ping=200 held 1"}));
    } else {
      // A stream where none belongs is dropped at once rather than read.
      ASSERT_EQ(trail.size(), 4u);
      EXPECT_EQ(trail[1], "notifications/roots/list_changed=200 aborted held 0");
      // Compared by prefix, because the held count depends on whether the server has noticed the
      // dropped stream yet.
      EXPECT_EQ(trail[2].rfind("tools/call=200", 0), 0u);
      EXPECT_EQ(trail[3].rfind("ping=200", 0), 0u);
    }
    rt.block_on(service->cancel());
    service.reset();
  }
}

// Notifications go out one at a time in the order written, each given up when the server
// has not taken it in time: a server that takes none still gets them all, in order.
TEST_F(StreamableHttp, NotificationsKeepTheirOrderAndEachIsGivenUpInTime) {
  NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "slow_accept"}});
  // The held notifications are held for good, so any limit gives them up; it must only leave
  // the handshake's own notification, which the server takes at once, time on a loaded machine.
  accept_limit = 1000ms;
  start_ok(raw.url());
  auto peer = service->peer();
  // The number in _meta tells the three otherwise equal notifications apart in the log.
  for (int n = 1; n <= 3; ++n) {
    json params = {{"_meta", {{"n", n}}}};
    auto noted = rt.block_on(within_limit(peer.notify("notifications/roots/list_changed", std::move(params))));
    EXPECT_TRUE(noted.ok()) << noted.error().display();
  }
  json seen = log_once(raw, [](const json& l) {
    auto held = posts_of(l, "notifications/roots/list_changed");
    // The third is posted after the first two were given up, so its abort means all are finished.
    // At one second each this takes about 3 s.
    return held.size() == 3 && held.back()["aborted"] == true;
  });
  std::vector<std::string> order;
  for (const auto& e : posts_of(seen, "notifications/roots/list_changed"))
    order.push_back(e["rpc"][0]["params"]["_meta"]["n"].dump() + (e["aborted"] == true ? " given up" : " held"));
  EXPECT_EQ(order, (std::vector<std::string>{"1 given up", "2 given up", "3 given up"}));
}

// A request that times out is given up on the wire: its POST is ended (before its answer
// began, or with its stream open) and the server gets one cancellation for it.
TEST_F(StreamableHttp, ATimedOutRequestEndsItsPostAndIsCancelledOnce) {
  // The empty value hangs before any answer; "headers" starts the answer and then leaves its
  // stream open.
  for (std::string hang : {"", "headers"}) {
    SCOPED_TRACE(hang);
    NodeServer raw(rt.executor(), "http_raw.mjs", {{"FIXTURE_SCENARIO", "never_answers"}, {"FIXTURE_HANG", hang}});
    start_ok(raw.url());
    auto session = service->peer().session();
    json params = {{"name", "echo"}, {"arguments", {{"text", "x"}}}};
    // Sending and waiting are separate steps here, because the request id is needed below to match
    // the cancellation.
    auto id = rt.block_on(session->send_request("tools/call", std::move(params)));
    ASSERT_TRUE(id.ok());
    // 300 ms shows up as PT0.3S, both in this error and in the reason sent to the server.
    auto timed_out = rt.block_on(session->response(*id, 300ms));
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error().display(), "request timeout after PT0.3S");
    // Notifications are posted in order: once this one is in, so is every earlier one.
    auto marker = rt.block_on(within_limit(service->peer().notify("notifications/roots/list_changed", std::nullopt)));
    ASSERT_TRUE(marker.ok());
    // Both conditions are needed: the abort shows that the POST was ended, and the marker shows
    // that earlier notifications have arrived, so the cancellations can be counted.
    json seen = log_once(raw, [](const json& l) {
      auto calls = posts_of(l, "tools/call");
      return !calls.empty() && calls[0]["aborted"] == true && !posts_of(l, "notifications/roots/list_changed").empty();
    });
    auto calls = posts_of(seen, "tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["aborted"], true);
    std::vector<json> cancels;
    for (const auto& e : posts_of(seen, "notifications/cancelled")) cancels.push_back(e["rpc"][0]["params"]);
    // Comparing the whole list checks the count as well as the content: a missing or a repeated
    // cancellation fails.
    EXPECT_EQ(cancels, (std::vector<json>{{{"requestId", id->to_json()}, {"reason", "request timeout after PT0.3S"}}}));
    rt.block_on(service->cancel());
    service.reset();
  }
}

// Sequential calls share one upstream connection: an answered event stream is read to its
// end, so its connection goes back to the pool instead of closing. Counted by the server.
TEST_F(StreamableHttp, SequentialCallsReuseTheirConnection) {
  for (auto env : {std::map<std::string, std::string>{},
                   std::map<std::string, std::string>{{"FIXTURE_MODE", "stateless"}},
                   std::map<std::string, std::string>{{"FIXTURE_JSON", "1"}}}) {
    SCOPED_TRACE(env.empty() ? "stateful, event streams" : env.begin()->first);
    NodeServer server(rt.executor(), "http_sdk.mjs", env);
    auto connections = [&] {
      http::Request get;
      get.url = *http::Url::parse(server.url("/connections"));
      auto r = rt.block_on(client->send(std::move(get)));
      if (!r) throw std::runtime_error(r.error());
      return json::parse(*rt.block_on((*r)->read_all()))["count"].get<int>();
    };
    start_ok(server.url());
    // Connections opened by the handshake and the first call fall before the first count, so they
    // are not charged to the loop.
    EXPECT_EQ(text_of("echo", {{"text", "warm"}}), "warm");
    const int before = connections();
    constexpr int kCalls = 100;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(text_of("echo", {{"text", std::to_string(i)}}), std::to_string(i));
    const int made = connections() - before;
    // 100 / 20 is 5, so at most four new connections pass. A client that closed after each call
    // would make about a hundred.
    EXPECT_LT(made, kCalls / 20) << made << " new connections for " << kCalls << " calls";
    rt.block_on(service->cancel());
    service.reset();
  }
}

}  // namespace

namespace {

// One way of running out of tail: by time or by bytes, with the bounds on how long the server may
// see the stream open.
struct TailCase {
  const char* name;
  std::chrono::milliseconds limit;
  std::size_t bytes;
  const char* server_tail_bytes;  // what the server sends after each answer, then holds
  std::int64_t at_least_ms;       // the stream stayed open this long after its answer
  std::int64_t less_than_ms;      // and was dropped before this
};

class StreamTail : public StreamableHttp, public ::testing::WithParamInterface<TailCase> {};

// A stream held open after its answer is read on only within the configured tail time and
// bytes, then dropped by the client; the default (2 s) would hold each case past its bound.
TEST_P(StreamTail, AnAnsweredStreamThatStaysOpenIsDroppedPastTheConfiguredTail) {
  const TailCase& c = GetParam();
  // Set before start_ok, since transport() copies the pair into the config.
  tail = std::make_pair(c.limit, c.bytes);
  NodeServer server(rt.executor(), "http_raw.mjs",
                    {{"FIXTURE_SCENARIO", "tail_after_answer"}, {"FIXTURE_TAIL_BYTES", c.server_tail_bytes}});
  start_ok(server.url());
  EXPECT_EQ(text_of("echo", {{"text", "a"}}), "a");
  // A second call asks the server what became of the first call's stream.
  const json status = json::parse(text_of("tail_status"));
  ASSERT_TRUE(status.is_object()) << status.dump();
  // Rules out a stream that finished by itself, which would meet the time bounds without the
  // client having dropped anything.
  EXPECT_FALSE(status["ended"].get<bool>()) << "the server ended it";
  EXPECT_GE(status["openMs"].get<std::int64_t>(), c.at_least_ms) << status.dump();
  EXPECT_LT(status["openMs"].get<std::int64_t>(), c.less_than_ms) << status.dump();
}

// Each case lets one limit act. "time" allows 1 MiB but the server sends nothing, so the 100 ms
// decide; the lower bound of 90 leaves 10 ms of slack. "bytes" allows 60 s but gets 8192 bytes
// against 1024, so the size decides and the drop may come at once. The upper bound of 1900 stays
// below the 2 s default.
INSTANTIATE_TEST_SUITE_P(Cases, StreamTail,
                         ::testing::Values(TailCase{"time", 100ms, 1024 * 1024, "0", 90, 1900},
                                           TailCase{"bytes", 60s, 1024, "8192", 0, 1900}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
