/*
 * Tests the client handler that stands between an upstream server and the proxy's downstream
 * clients. A test plays the server: it sends requests and notifications from one end of a memory
 * connection, with the handler at the other end. Requests are offered to capable downstream
 * sessions, newest first, and get a fixed answer when none can reply; an exchange that was
 * answered is recorded as a flow. List changes and progress become manager events, and
 * notifications are also forwarded through the bridge. FakeBridge stands in for the proxy and
 * keeps what it was asked, told to prune and given to forward, which the tests then compare.
 */
#include "mcp/zarvo_client.hpp"

#include <gtest/gtest.h>

#include "fake_bridge.hpp"
#include "mcp/manager.hpp"
#include "mcpkit/memory_transport.hpp"
#include "rt/runtime.hpp"
#include "support/rss.hpp"

namespace {

using namespace mcp;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;
using mcp_testing::DownstreamClient;
using mcp_testing::FakeBridge;

class Relay : public ::testing::Test {
 protected:
  // The handler gets the manager's shared inner state, not a copy of it, so a bridge or run token
  // that a test sets later still takes effect.
  Relay() : manager(rt) {
    auto [tx, rx] = rt::unbounded_channel<McpEvent>();
    manager.set_event_sink(std::move(tx));
    events = std::move(rx);
    auto [a, b] = mcpkit::memory_connection_pair();
    ours = mcpkit::Session::start(rt.executor(), std::move(a), std::make_shared<ZarvoClient>("srv", manager.inner()));
    // No handler at this end: the tests only send from it.
    upstream = mcpkit::Session::start(rt.executor(), std::move(b), nullptr);
  }
  // When one end of a memory connection closes, the other closes with it, so `upstream` needs no
  // call of its own.
  ~Relay() override {
    rt.block_on(ours->close());
    for (auto& s : downstream_sessions) rt.block_on(s->close());
  }

  // A downstream session of the proxy, with `client` at its far end.
  void add_downstream(std::shared_ptr<DownstreamClient> client, const std::string& name, bool closed = false) {
    auto [a, b] = mcpkit::memory_connection_pair();
    auto proxy_side = mcpkit::Session::start(rt.executor(), std::move(a), nullptr);
    auto client_side = mcpkit::Session::start(rt.executor(), std::move(b), client);
    downstream_sessions.push_back(proxy_side);
    downstream_sessions.push_back(client_side);
    // Closed before it is listed, so the bridge offers a session that looks usable but fails in
    // transport when asked.
    if (closed) rt.block_on(client_side->close());
    // The rising number gives the age: a session added later is newer and is tried earlier.
    bridge->sessions.push_back(DownstreamPeer{mcpkit::ServerPeer(mcpkit::Peer(proxy_side)), name, next_seq++});
  }

  // Sends from the upstream end and blocks until the answer is there or `limit` has passed.
  mcpkit::RequestOutcome ask(const std::string& method, std::optional<json> params,
                             std::chrono::milliseconds limit = 10s) {
    return rt.block_on(mcpkit::Peer(upstream).request(method, std::move(params), limit));
  }

  // Takes events of all kinds in the order sent. It gives up after about 500 x 10 ms = 5 s, so
  // callers check the size before they index.
  std::vector<McpEvent> drain(std::size_t count) {
    std::vector<McpEvent> out;
    for (int i = 0; i < 500 && out.size() < count; ++i) {
      auto e = events.try_recv();
      if (e) out.push_back(std::move(*e));
      else std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  rt::Runtime rt{4};
  McpManager manager;
  rt::Receiver<McpEvent> events;
  std::shared_ptr<mcpkit::Session> ours, upstream;
  std::vector<std::shared_ptr<mcpkit::Session>> downstream_sessions;
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  std::uint64_t next_seq = 1;
};

// The fallback differs by method: an empty list for roots, "decline" for elicitation, and
// method-not-found for sampling, which has no neutral answer to give. An unknown method gets the
// same error, with its name as the message.
TEST_F(Relay, WithoutABridgeTheFixedAnswersAreGiven) {
  auto roots = ask("roots/list", std::nullopt);
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ(*roots, (json{{"roots", json::array()}}));
  auto sampling = ask("sampling/createMessage", json{{"messages", json::array()}});
  ASSERT_FALSE(sampling.ok());
  EXPECT_EQ(sampling.error().display(), "Mcp error: -32601: sampling/createMessage");
  auto elicit = ask("elicitation/create", json{{"message", "name?"}});
  ASSERT_TRUE(elicit.ok());
  EXPECT_EQ(*elicit, (json{{"action", "decline"}}));
  auto other = ask("tasks/list", std::nullopt);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().display(), "Mcp error: -32601: tasks/list");
}

// The bridge is consulted but has no session to offer. Nobody was asked, so there is no exchange
// to record.
TEST_F(Relay, NoCapableDownstreamGivesTheFallbackWithoutAFlow) {
  manager.set_proxy_bridge(bridge);
  auto elicit = ask("elicitation/create", json{{"message", "name?"}});
  ASSERT_TRUE(elicit.ok());
  EXPECT_EQ(*elicit, (json{{"action", "decline"}}));
  EXPECT_TRUE(bridge->flows.empty());
  EXPECT_EQ(bridge->asked, std::vector<int>{1});
}

// The params must reach the client unchanged, which the compact dump() in `seen` shows. The flow
// holds the same JSON indented by two spaces.
TEST_F(Relay, ASuccessfulAnswerIsRecordedAndPassedUp) {
  manager.set_proxy_bridge(bridge);
  json answer = {{"action", "accept"}, {"content", {{"name", "Ada"}}}};
  auto client = std::make_shared<DownstreamClient>(answer);
  add_downstream(client, "inspector");
  json params = {{"message", "name?"}, {"requestedSchema", {{"type", "object"}}}};
  auto r = ask("elicitation/create", params);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, answer);
  EXPECT_EQ(client->seen, std::vector<std::string>{"elicitation/create " + params.dump()});
  ASSERT_EQ(bridge->flows.size(), 1u);
  const auto& f = bridge->flows[0];
  EXPECT_EQ(f.server_id, "srv");
  EXPECT_EQ(f.client_name, "inspector");
  EXPECT_EQ(f.method, "elicitation/create");
  EXPECT_EQ(f.request_json, params.dump(2));
  EXPECT_EQ(f.response_json, answer.dump(2));
  EXPECT_EQ(f.status, 200);
}

// An error from the client is an answer, not a transport failure: it goes up as it is, with no
// fallback. The flow records it as 500 and keeps just the message in its JSON.
TEST_F(Relay, ADownstreamErrorKeepsItsCodeMessageAndData) {
  manager.set_proxy_bridge(bridge);
  add_downstream(std::make_shared<DownstreamClient>(rt::err(mcpkit::ErrorObject{-32000, "denied", json{{"by", "user"}}})), "c");
  auto r = ask("sampling/createMessage", json{{"messages", json::array()}, {"maxTokens", 5}});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().rpc(), nullptr);
  EXPECT_EQ(r.error().rpc()->code, -32000);
  EXPECT_EQ(r.error().rpc()->message, "denied");
  EXPECT_EQ(r.error().rpc()->data, (json{{"by", "user"}}));
  ASSERT_EQ(bridge->flows.size(), 1u);
  EXPECT_EQ(bridge->flows[0].status, 500);
  EXPECT_EQ(bridge->flows[0].response_json, "{\n  \"error\": \"denied\"\n}");
}

// "gone" has number 2 and is tried first; its closed session fails, so 2 is pruned and "alive"
// with number 1 answers. The failed attempt leaves no flow, and absent params are recorded as
// "{}".
TEST_F(Relay, ClosedDownstreamsArePrunedAndTheNextNewestIsTried) {
  manager.set_proxy_bridge(bridge);
  add_downstream(std::make_shared<DownstreamClient>(json{{"roots", {{{"uri", "file:///w"}}}}}), "alive");
  add_downstream(std::make_shared<DownstreamClient>(json::object()), "gone", /*closed=*/true);
  auto r = ask("roots/list", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["roots"][0]["uri"], "file:///w");
  EXPECT_EQ(bridge->pruned, std::vector<std::uint64_t>{2});
  ASSERT_EQ(bridge->flows.size(), 1u);
  EXPECT_EQ(bridge->flows[0].client_name, "alive");
  EXPECT_EQ(bridge->flows[0].request_json, "{}");
}

// The live session has number 1 and the eight closed ones are newer, so it would be the ninth to
// be asked. Its answer would hold a 1, so the empty list shows that the relay stopped after eight
// attempts.
TEST_F(Relay, EightTransportFailuresGiveTheFallback) {
  manager.set_proxy_bridge(bridge);
  add_downstream(std::make_shared<DownstreamClient>(json{{"roots", json::array({1})}}), "ninth, never reached");
  for (int i = 0; i < 8; ++i) add_downstream(std::make_shared<DownstreamClient>(json::object()), "gone", true);
  auto r = ask("roots/list", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (json{{"roots", json::array()}}));
  EXPECT_EQ(bridge->pruned.size(), 8u);
  EXPECT_TRUE(bridge->flows.empty());
}

TEST_F(Relay, NotificationsBecomeEventsAndAreForwarded) {
  manager.set_proxy_bridge(bridge);
  // Progress for a token listed here becomes an event like the rest but is not passed down: the
  // forwards expected below include tokens 42 and -7 and not "run-1".
  manager.inner()->run_tokens.lock()->insert("run-1");
  rt.block_on([this]() -> awaitable<void> {
    mcpkit::Peer up(upstream);
    // These nine give six events, three list changes and three progress reports, and seven
    // forwards: the list changes, two progress reports, the log message and the resource update.
    // The cancellation appears in neither.
    std::vector<std::pair<std::string, std::optional<json>>> notes = {
        {"notifications/tools/list_changed", std::nullopt},
        {"notifications/prompts/list_changed", std::nullopt},
        {"notifications/resources/list_changed", std::nullopt},
        {"notifications/progress", json{{"progressToken", 42}, {"progress", 1}, {"total", 4}}},
        {"notifications/progress", json{{"progressToken", -7}, {"progress", 2.5}, {"message", "m"}}},
        {"notifications/progress", json{{"progressToken", "run-1"}, {"progress", 3}}},
        {"notifications/message", json{{"level", "info"}, {"data", "hi"}}},
        {"notifications/resources/updated", json{{"uri", "fixture://hello"}}},
        {"notifications/cancelled", json{{"requestId", 99}}},
    };
    for (auto& [method, params] : notes) (void)co_await up.notify(method, params);
  }());
  auto got = drain(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(std::get<CatalogChangedEvent>(got[0]).kind, "tools");
  EXPECT_EQ(std::get<CatalogChangedEvent>(got[1]).kind, "prompts");
  EXPECT_EQ(std::get<CatalogChangedEvent>(got[2]).kind, "resources");
  // Number tokens become text, 42 turning into "42", and an absent total stays empty instead of
  // becoming 0.
  EXPECT_EQ(std::get<ProgressEvent>(got[3]), (ProgressEvent{"srv", "42", 1, 4.0, std::nullopt}));
  EXPECT_EQ(std::get<ProgressEvent>(got[4]), (ProgressEvent{"srv", "-7", 2.5, std::nullopt, "m"}));
  EXPECT_EQ(std::get<ProgressEvent>(got[5]).token, "run-1");
  // The last forwards may come after the last event, so this polls for up to 200 x 10 ms = 2 s.
  // The lock is released before the sleep; holding it would keep the bridge from adding entries.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard g(bridge->mutex);
      if (bridge->forwarded.size() >= 7) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard g(bridge->mutex);
  // The number after list_changed goes with the kind and not with the order of arrival: tools 0,
  // prompts 2, resources 1. The comparison also fixes the order of the forwards.
  EXPECT_EQ(bridge->forwarded, (std::vector<std::string>{
                                   "list_changed 0",
                                   "list_changed 2",
                                   "list_changed 1",
                                   R"(progress srv {"progress":1,"progressToken":42,"total":4})",
                                   R"(progress srv {"message":"m","progress":2.5,"progressToken":-7})",
                                   R"(logging {"data":"hi","level":"info"})",
                                   R"(resource_updated {"uri":"fixture://hello"})",
                               }));
}

TEST_F(Relay, ListChangedWithoutABridgeStillReachesTheFrontEnd) {
  // No bridge is set in this test, so the event must not depend on one.
  rt.block_on([this]() -> awaitable<void> {
    (void)co_await mcpkit::Peer(upstream).notify("notifications/tools/list_changed", std::nullopt);
  }());
  auto got = drain(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<CatalogChangedEvent>(got[0]), (CatalogChangedEvent{"srv", "tools"}));
}

// A huge relayed request is rendered for its flow only as far as the flow keeps it: the
// text stops at 64 KiB (the rest counted), and the relay holds the request about once.
TEST_F(Relay, AHugeRelayedRequestMakesNoHugeText) {
  manager.set_proxy_bridge(bridge);
  constexpr std::size_t kSize = 32 * testing_support::kMiB;
  {
    // Without a capable client the request only passes through the relay.
    json params = {{"message", std::string(kSize, 'm')}, {"requestedSchema", {{"type", "object"}}}};
    // Reset after the params are built, so their own 32 MiB are part of `before` and only what the
    // request adds is measured.
    testing_support::reset_peak_rss();
    const std::size_t before = testing_support::rss_bytes();
    // Its time is not what is measured: under the sanitizers beside the whole suite, moving
    // 32 MiB through the memory connection has taken more than 10 s.
    auto declined = ask("elicitation/create", std::move(params), 60s);
    const std::size_t grew = testing_support::peak_rss_bytes() - before;
    ASSERT_TRUE(declined.ok());
    // The memory connection's own copies (the request written out, then read back) come to
    // about three times its size; the relay adds one copy, not several and a text.
    EXPECT_LT(grew, 4 * kSize) << grew / testing_support::kMiB << " MiB for a request of 32 MiB";
  }
  // With one, its flow keeps the start of both texts and counts what was not rendered.
  const std::string big(1 << 20, 'q');
  json answer = {{"action", "accept"}, {"content", {{"name", big}}}};
  add_downstream(std::make_shared<DownstreamClient>(answer), "inspector");
  auto r = ask("elicitation/create", json{{"message", big}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(bridge->flows.size(), 1u);
  const auto& f = bridge->flows[0];
  // The kept text is one byte longer than the limit, for the request and the response alike.
  EXPECT_EQ(f.request_json.size(), kPassthroughTextBytes + 1);
  EXPECT_EQ(f.request_json.substr(0, 17), "{\n  \"message\": \"q");
  // With 1 MiB of text and 64 KiB kept, more than 1048576 - 65536 = 983040 characters must be
  // counted as cut. The JSON around the string makes up the excess.
  EXPECT_GT(f.request_cut_chars, big.size() - kPassthroughTextBytes);
  EXPECT_EQ(f.response_json.size(), kPassthroughTextBytes + 1);
  EXPECT_GT(f.response_cut_chars, big.size() - kPassthroughTextBytes);
}

}  // namespace
