// The handler's pieces on their own: the prefixed-name split, a flow's figures and texts,
// and the downstream registry over real sessions (in memory, and one whose writes never
// complete).

#include <gtest/gtest.h>

#include <regex>

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <string>
#include <vector>

#include "mcpkit/memory_transport.hpp"
#include "mcpkit/server.hpp"
#include "proxy/handler/downstream_registry.hpp"
#include "proxy/handler/flow.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "support/rss.hpp"
#include "tokens/tokens.hpp"

namespace {

using namespace std::chrono_literals;
using mcpkit::json;
using proxy::handler::DownstreamRegistry;
using proxy::handler::Flow;
using proxy::handler::NotifyJob;

// Tests index this table by position, so the order matters. The slug "alpha" is also the start of
// "alpha-2", so a lookup that only compared beginnings would confuse the two.
const std::vector<proxy::ServerRoute> kRoutes = {
    {"s1", "Alpha", "alpha", "stdio", "connected"},
    {"s2", "Alpha 2", "alpha-2", "stdio", "connected"},
    {"s3", "Files", "files", "http", "connected"},
};

// The name is cut at the first "__" and the left part must equal a slug exactly, case included.
// "files__read__file" therefore gives route s3 and the tool "read__file", while "Alpha__search" is
// refused although a server is called Alpha. An empty own name, as in "files__", is let through:
// only the slug is judged here.
TEST(SplitPrefixed, FindsTheRouteByTheFirstDoubleUnderscoreOrRefusesWithTheNameAsGiven) {
  struct Row {
    std::string name;
    std::string id;  // empty: refused
    std::string own;
  };
  const Row rows[] = {
      {"alpha__search", "s1", "search"},
      {"alpha-2__search", "s2", "search"},
      {"files__read__file", "s3", "read__file"},
      {"files__", "s3", ""},
      {"a__b__c", "", ""},
      {"", "", ""},
      {"__", "", ""},
      {"x__", "", ""},
      {"__x", "", ""},
      {"search", "", ""},
      {"Alpha__search", "", ""},
      {"alpha_search", "", ""},
  };
  for (const auto& row : rows) {
    auto r = proxy::handler::split_prefixed(kRoutes, "tool", row.name);
    // An empty id marks a row that must be refused; its `own` is then not looked at.
    if (row.id.empty()) {
      ASSERT_FALSE(r.ok()) << row.name;
      EXPECT_EQ(r.error().code, -32602);
      // The message quotes the whole name the client sent, not the half after the split, and an
      // empty name shows as ''.
      EXPECT_EQ(r.error().message, "unknown tool '" + row.name + "': expected '{slug}__{tool}'");
      EXPECT_FALSE(r.error().data.has_value());
    } else {
      ASSERT_TRUE(r.ok()) << row.name;
      EXPECT_EQ(r->first.id, row.id) << row.name;
      EXPECT_EQ(r->second, row.own) << row.name;
    }
  }
  // The kind passed in appears twice in the message, as the noun and inside the pattern. "__greet"
  // has an empty slug, which matches no route.
  auto prompt = proxy::handler::split_prefixed(kRoutes, "prompt", "__greet");
  ASSERT_FALSE(prompt.ok());
  EXPECT_EQ(prompt.error().message, "unknown prompt '__greet': expected '{slug}__{prompt}'");
}

// The first two figures are each cut down to whole milliseconds and the third is what remains of
// the total. For a mark at 1.6 ms and an end at 4.2 ms the total is 4, the parts are 1 and 2 (from
// 2.6), and 4 - 1 - 2 leaves 1. The three add up to the total unless the mark lies after the end.
TEST(FlowTimes, SplitsTheDurationIntoThreeWholeMillisecondFigures) {
  using Clock = Flow::Clock;
  // The times are passed in rather than read from a clock, so any fixed origin will do and the
  // results are exact.
  const Clock::time_point t0{};
  struct Row {
    std::chrono::microseconds upstream;  // after the start
    std::chrono::microseconds end;
    std::uint64_t ms;
    // In order: before the server was asked, waiting for the server, and returning the answer.
    std::array<std::uint64_t, 3> timing;
  };
  const Row rows[] = {
      {0us, 900us, 0, {0, 0, 0}},                // under a millisecond
      {0us, 250'000us, 250, {0, 250, 0}},        // never marked: all of it is the server's
      {1'600us, 3'900us, 3, {1, 2, 0}},          // 1.6 + 2.3 = 3.9
      {1'600us, 4'200us, 4, {1, 2, 1}},          // what the rounding leaves: 1
      {5'000us, 4'000us, 4, {5, 0, 0}},          // a mark after the end: nothing negative
  };
  for (const auto& row : rows) {
    auto t = proxy::handler::flow_times(t0, t0 + row.upstream, t0 + row.end);
    EXPECT_EQ(t.ms, row.ms) << row.end.count();
    EXPECT_EQ(t.timing, row.timing) << row.end.count();
  }
}

// A proxy state with no listener or connections, whose event sink leads back to the test. Each
// test makes a Flow by hand, ends it, waits for recorded() and then looks at the stored entry or
// at the events sent out.
class FlowRecord : public ::testing::Test {
 protected:
  FlowRecord() {
    auto [tx, rx] = rt::unbounded_channel<proxy::ProxyEvent>();
    state.set_event_sink(std::move(tx));
    events = std::move(rx);
  }
  // Drains the summaries published so far. Flows are written after the call that ends them
  // returns, so recorded() has to be awaited first or a late one would be missed.
  std::vector<proxy::FlowSummary> sent() {
    rt.block_on(state.recorded());
    std::vector<proxy::FlowSummary> out;
    for (;;) {
      // try_recv() does not wait: an empty channel gives an error, which ends the loop.
      auto e = events.try_recv();
      if (!e.ok()) break;
      // std::get throws on any other kind of event, so an unexpected one fails the test instead of
      // being skipped.
      out.push_back(std::get<proxy::FlowEvent>(*e).summary);
    }
    return out;
  }
  // Declared before the state, which takes its executors from it, and so destroyed after it.
  rt::Runtime rt{1};
  proxy::ProxyState state{rt.executor(), rt.blocking_executor()};
  rt::Receiver<proxy::ProxyEvent> events;
};

TEST_F(FlowRecord, TextsAreSortedPrettyJsonAndAFailureKeepsItsError) {
  // The keys are deliberately out of order at both levels, and the escaped é must come out as its
  // two UTF-8 bytes.
  json params = json::parse(R"({"name":"x","arguments":{"zeta":1,"alpha":{"y":2,"b":"\u00e9"}}})");
  Flow f(state, "client", "tools/call x", proxy::handler::pretty(params));
  mcpkit::ErrorObject error{-32603, "it \"broke\"", json{{"kept", true}}};
  // Ending a flow consumes it, hence the std::move. fail() hands the error back so that a caller
  // can record it and return it in one step.
  auto back = std::move(f).fail(500, error);
  EXPECT_EQ(back, error);
  rt.block_on(state.recorded());
  // Flow ids count from 1 within a state, so the first flow recorded has id 1.
  auto stored = state.flow_detail(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->req_json,
            "{\n  \"arguments\": {\n    \"alpha\": {\n      \"b\": \"\xC3\xA9\",\n      \"y\": 2\n    },\n"
            "    \"zeta\": 1\n  },\n  \"name\": \"x\"\n}");
  // Only the message goes into the stored text, with its quotes escaped. The code and the data
  // reach the caller through `back` but are not kept here.
  EXPECT_EQ(stored->res_json, "{\n  \"error\": \"it \\\"broke\\\"\"\n}");
  EXPECT_EQ(stored->status, 500);
  EXPECT_EQ(stored->direction, "in");
  EXPECT_EQ(stored->client, "client");
  // A null value is shown as an empty object, the same as parameters that are empty; an empty
  // array stays an array.
  EXPECT_EQ(proxy::handler::pretty(json()), "{}");
  EXPECT_EQ(proxy::handler::pretty(json::object()), "{}");
  EXPECT_EQ(proxy::handler::pretty(json::array()), "[]");
  // A server's ill-formed UTF-8 is replaced, not a reason to lose the flow.
  EXPECT_EQ(proxy::handler::pretty(json("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

// Small texts are written by the recorder after the answer has gone, large ones at once:
// either way a flow keeps the sorted pretty form of the values as they were when handed
// over, though the caller changes or drops them right after (as an answer moved to its
// client is), with the tokens of what it keeps and a quarter of what was cut.
TEST_F(FlowRecord, TextsShowTheValuesAsHandedOverWhetherWrittenLateOrAtOnce) {
  struct Case {
    const char* name;
    std::size_t text_bytes;  // of the one string in each value
  };
  // One size for each path: well under the late bound, near it but still under the log's cap of
  // 65536 once laid out, and far enough past it that the text is cut.
  const Case cases[] = {
      {"small", 10},
      {"below the late bound", 60000},
      {"past the late bound, cut", 3 * proxy::handler::kLateTextBytes},
  };
  // All cases share one state, so the id goes up by one with each flow and is not reset.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json params = {{"name", "x"}, {"arguments", {{"text", std::string(c.text_bytes, 'q')}, {"b", {1, 2}}}}};
    json result = {{"content", json::array({json{{"type", "text"}, {"text", std::string(c.text_bytes, 'r')}}})},
                   {"isError", false}};
    // Whole: pretty() stops at the log's cap.
    const std::string want_req = params.dump(2);
    // Both expected texts are taken before the flow exists, since the values are overwritten
    // below.
    const std::string want_res = result.dump(2);
    {
      Flow f(state, "client", "tools/call x", proxy::handler::late_flow_text(params));
      // Changed while the flow is still open: a flow that only pointed at the caller's value would
      // store "changed".
      params["arguments"] = "changed";
      std::move(f).ok(result);
      // The same check for the response, this time right after the flow has ended and possibly
      // before its text is written.
      result = json();
      params = json();
    }
    rt.block_on(state.recorded());
    auto stored = state.flow_detail(++id);
    ASSERT_TRUE(stored);
    auto req = proxy::cap_body_counted(want_req);
    auto res = proxy::cap_body_counted(want_res);
    EXPECT_EQ(stored->req_json, req.text);
    EXPECT_EQ(stored->res_json, res.text);
    // Each text's cut part is divided by four on its own, rounding down, before adding. Dividing
    // the sum could differ: 3 and 3 dropped characters count as 0 here, not 1.
    EXPECT_EQ(stored->tokens, tokens::count_tokens(req.text) + tokens::count_tokens(res.text) +
                                  req.dropped_chars / 4 + res.dropped_chars / 4);
  }
}

// The 8619 follows from the cap. The stored text has 65536 bytes, of which the mark takes 15 (3
// for the ellipsis, 12 for " (truncated)"), leaving 65521 letters. The other 34479 were dropped,
// and 34479 / 4 rounds down to 8619.
TEST_F(FlowRecord, ALongResponseIsCutAndItsRestEstimatedAtFourCharactersAToken) {
  Flow f(state, "c", "tools/list", "{}");
  std::move(f).record(200, std::string(100000, 'a'));
  rt.block_on(state.recorded());
  auto stored = state.flow_detail(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->res_json.size(), 65536u);
  EXPECT_TRUE(stored->res_json.ends_with("\xE2\x80\xA6 (truncated)"));
  EXPECT_EQ(stored->tokens, tokens::count_tokens("{}") + tokens::count_tokens(stored->res_json) + 8619);
}

// A flow is recorded only when ok(), fail() or record() ends it. One that merely goes out of scope
// publishes no event, so just the first of the two shows up.
TEST_F(FlowRecord, ATargetNamesTheServerAndADroppedFlowLeavesNoTrace) {
  {
    Flow f(state, "c", "prompts/get p", "{}");
    f.target(kRoutes[0]);
    f.target(kRoutes[2]);  // the last one wins
    json empty = json::object();
    std::move(f).ok(empty);
  }
  { Flow dropped(state, "c", "tools/call y", "{}"); }
  auto flows = sent();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].server_id, "s3");
  EXPECT_EQ(flows[0].server_name, "Files");
  EXPECT_EQ(flows[0].slug, "files");
  EXPECT_EQ(state.flow_detail(1)->res_json, "{}");
}

// A connection whose writes never complete: a client that stopped reading.
class StalledConnection : public mcpkit::Connection {
 public:
  // Waits on a channel that never carries a value. Keeping the sender in held_ gives close()
  // something to end the wait with; the read then reports the end of the stream.
  boost::asio::awaitable<std::optional<mcpkit::Message>> read() override {
    auto [tx, rx] = rt::unbounded_channel<int>();
    held_ = tx;
    (void)co_await rx.recv();
    co_return std::nullopt;
  }
  // Each write gets a channel of its own, so several can be pending at once and close() can
  // release them all. A released write reports an error, never success.
  boost::asio::awaitable<rt::Result<void, std::string>> write(const mcpkit::Message&) override {
    auto [tx, rx] = rt::unbounded_channel<int>();
    writes_.push_back(tx);
    (void)co_await rx.recv();
    co_return rt::err(std::string("closed"));
  }
  // Has to release the writes as well as the read, or a coroutine waiting in write() would stay
  // suspended.
  boost::asio::awaitable<void> close() override {
    held_.close();
    for (auto& w : writes_) w.close();
    co_return;
  }

 private:
  rt::Sender<int> held_;
  std::vector<rt::Sender<int>> writes_;
};

// Runs the registry against real server sessions joined to in-memory connections. The test plays
// the client by reading the far end directly, so it sees exactly what the registry's jobs and
// progress routes send.
class Registry : public ::testing::Test {
 protected:
  struct Client {
    mcpkit::ServerPeer peer;
    // Has to be kept as long as the client should count as present; closing and dropping it is how
    // a test makes the client go away.
    std::unique_ptr<mcpkit::Connection> far;  // what the client reads
  };
  // No handshake takes place: the far end sends nothing, and the tests pass names and capabilities
  // to register_session() themselves.
  Client session() {
    auto [near, far] = mcpkit::memory_connection_pair();
    auto handler = std::make_shared<NullHandler>();
    return {mcpkit::serve_server(rt.executor(), std::move(near), handler), std::move(far)};
  }
  // Takes the next message, or gives nullopt if the connection ended or five seconds passed. The
  // limit turns a missing notification into a failed check instead of a hang.
  std::optional<mcpkit::Message> read(mcpkit::Connection& c) {
    // The lambda captures by reference, which is sound because block_on() does not return before
    // the coroutine is done, so the closure and `c` outlive it.
    return rt.block_on([&]() -> boost::asio::awaitable<std::optional<mcpkit::Message>> {
      auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::steady_timer timer(executor, 5s);
      auto message = c.read();
      auto expiry = timer.async_wait(boost::asio::use_awaitable);
      using namespace boost::asio::experimental::awaitable_operators;
      // The operator waits for whichever finishes first and cancels the other. The variant's index
      // follows the operand order, so 1 means the timer won.
      auto r = co_await (std::move(message) || std::move(expiry));
      if (r.index() == 1) co_return std::nullopt;
      co_return std::get<0>(std::move(r));
    }());
  }
  // Gives words for the two failures as well, so that a failed comparison says whether nothing
  // came or something that was no notification.
  std::string method_of(const std::optional<mcpkit::Message>& m) {
    if (!m) return "nothing";
    auto* n = std::get_if<mcpkit::Notification>(&*m);
    return n ? n->method : "other";
  }
  // Ends a session without telling the registry, which has to notice by itself. The peer is passed
  // as a parameter, so the coroutine holds its own copy.
  void end(mcpkit::ServerPeer& peer) {
    rt.block_on([](mcpkit::ServerPeer p) -> boost::asio::awaitable<void> { co_await p.session()->close(); }(peer));
  }

  struct NullHandler : mcpkit::ServerHandler {
    boost::asio::awaitable<json> initialize(json, mcpkit::RequestContext) override { co_return json::object(); }
  };
  rt::Runtime rt{2};
  DownstreamRegistry registry{rt.executor()};
};

// Which forwarded call a server's request belongs to, for the session chosen to answer it.
TEST_F(Registry, AServerRequestBelongsToTheCallWhoseExchangeCarriedItOrToTheOnlyOneOnAStdioServer) {
  auto a = session();
  auto b = session();
  // Two sessions standing in for upstream ones: the registry only compares them.
  auto u = session();
  auto v = session();
  // Plain pointers, used as identities; they stay valid because u and v live to the end of the
  // test.
  const auto* upstream = u.peer.session().get();
  const auto* other_upstream = v.peer.session().get();
  auto a_call = registry.open_call(a.peer, mcpkit::RequestId(7), upstream);
  // Links the client's own request id to the id the call got upstream: a's request 7 went out as
  // 40. A server's request names the upstream id, and the client must be told its own.
  a_call.sent_as(mcpkit::RequestId(40));
  auto b_call = registry.open_call(b.peer, mcpkit::RequestId("b-1"), upstream);
  b_call.sent_as(mcpkit::RequestId(41));
  const auto* sa = a.peer.session().get();
  const auto* sb = b.peer.session().get();
  struct Case {
    std::string what;
    const mcpkit::Session* chosen;
    mcp::RequestOrigin origin;
    std::optional<mcpkit::RequestId> expected;
  };
  // The origin holds the upstream session, the id of the call whose exchange carried the request,
  // if any, and whether the server is on stdio. On stdio nothing names the call, so it is
  // inferred, and only if the chosen client has exactly one there. Client a's call to the same
  // server does not make b's ambiguous.
  const std::vector<Case> cases{
      {"carried by the chosen client's call", sa, {upstream, mcpkit::RequestId(40), false}, mcpkit::RequestId(7)},
      {"carried by another client's call", sb, {upstream, mcpkit::RequestId(40), false}, std::nullopt},
      {"carried by no call of ours", sa, {upstream, mcpkit::RequestId(99), false}, std::nullopt},
      {"the same id on another upstream", sa, {other_upstream, mcpkit::RequestId(40), false}, std::nullopt},
      {"apart from any exchange", sa, {upstream, std::nullopt, false}, std::nullopt},
      {"stdio, the client's only call there", sb, {upstream, std::nullopt, true}, mcpkit::RequestId("b-1")},
      {"stdio, no call there", sa, {other_upstream, std::nullopt, true}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.related_call(c.chosen, c.origin), c.expected) << c.what;
  {
    // Two calls in flight on one stdio server: either may have asked.
    auto second = registry.open_call(a.peer, mcpkit::RequestId(8), upstream);
    // With calls 7 and 8 both open there is no telling which one asked, so none is named rather
    // than one guessed.
    EXPECT_EQ(registry.related_call(sa, {upstream, std::nullopt, true}), std::nullopt);
    // Calls 7 and 8 of a and the one of b. Leaving the scope destroys `second` and its route,
    // which makes 7 the only candidate again.
    EXPECT_EQ(registry.call_routes(), 3u);
  }
  EXPECT_EQ(registry.related_call(sa, {upstream, std::nullopt, true}), mcpkit::RequestId(7));
  // The chosen session comes back with the call it is asked for.
  registry.register_session(a.peer, "a", json{{"sampling", json::object()}});
  mcp::RequestOrigin origin{upstream, mcpkit::RequestId(40), false};
  // Given an origin, the lookup also fills in `related`, by the same rule as related_call().
  auto chosen = registry.latest_capable(mcp::DownstreamCapability::Sampling, origin);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->related, mcpkit::RequestId(7));
}

// Walks one registry through its states: empty, three sessions with different capabilities, the
// newest sampling one ended, then an older one pruned while its session is still open. Each step
// must fall back to the next session that fits, or to none.
TEST_F(Registry, TheNewestCapableLiveSessionAnswersAndEndedOrPrunedOnesNever) {
  EXPECT_FALSE(registry.latest_capable(mcp::DownstreamCapability::Sampling));
  auto a = session();
  auto b = session();
  auto c = session();
  auto seq_a = registry.register_session(a.peer, "a", json{{"sampling", json::object()}, {"roots", json::object()}});
  // The capability counts by being present; what its object holds makes no difference to the
  // choice.
  auto seq_b = registry.register_session(b.peer, "b", json{{"sampling", {{"tools", json::object()}}}});
  registry.register_session(c.peer, "c", json{{"elicitation", json::object()}});
  EXPECT_EQ(seq_b, seq_a + 1);
  EXPECT_EQ(registry.latest_capable(mcp::DownstreamCapability::Sampling)->client_name, "b");
  EXPECT_EQ(registry.latest_capable(mcp::DownstreamCapability::Roots)->client_name, "a");
  EXPECT_EQ(registry.latest_capable(mcp::DownstreamCapability::Elicitation)->client_name, "c");
  end(b.peer);
  EXPECT_EQ(registry.latest_capable(mcp::DownstreamCapability::Sampling)->client_name, "a");
  EXPECT_EQ(registry.client_names(), (std::vector<std::string>{"a", "c"}));
  // Pruning goes by the sequence number from registration. Session a held the last sampling and
  // roots capabilities, so both lookups come back empty.
  registry.prune(seq_a);
  EXPECT_FALSE(registry.latest_capable(mcp::DownstreamCapability::Sampling));
  EXPECT_FALSE(registry.latest_capable(mcp::DownstreamCapability::Roots));
  EXPECT_EQ(registry.newest_client_name(), "c");
}

// Jobs are queued for all sessions at once and sent in the background, so each client's messages
// must be read in the order of the enqueue() calls, whatever the other client does.
TEST_F(Registry, JobsReachEveryLiveSessionInOrderAndAFailedClientGetsNothingMore) {
  auto a = session();
  auto b = session();
  registry.register_session(a.peer, "a", json::object());
  registry.register_session(b.peer, "b", json::object());
  registry.enqueue(NotifyJob{NotifyJob::ListChanged{mcp::ListKind::Tools}});
  registry.enqueue(NotifyJob{NotifyJob::ListChanged{mcp::ListKind::Resources}});
  registry.enqueue(NotifyJob{NotifyJob::ListChanged{mcp::ListKind::Prompts}});
  // The clients are read one after the other: b's three messages have to wait for it while a's are
  // taken.
  for (auto* far : {a.far.get(), b.far.get()}) {
    EXPECT_EQ(method_of(read(*far)), "notifications/tools/list_changed");
    EXPECT_EQ(method_of(read(*far)), "notifications/resources/list_changed");
    EXPECT_EQ(method_of(read(*far)), "notifications/prompts/list_changed");
  }
  // b's side goes away: its sends fail, a's go on.
  rt.block_on(b.far->close());
  b.far.reset();
  registry.enqueue(NotifyJob{NotifyJob::Logging{json{{"level", "info"}, {"data", "x"}}}});
  EXPECT_EQ(method_of(read(*a.far)), "notifications/message");
}

TEST_F(Registry, ProgressGoesOnlyToTheSessionOfItsTokenFromItsOwnServerUnderTheClientsOwnToken) {
  auto a = session();
  auto b = session();
  registry.register_session(a.peer, "a", json::object());
  registry.register_session(b.peer, "b", json::object());
  // Both clients use the same token, as SDK clients numbering their requests do.
  auto route_a = registry.open_progress(a.peer, json(3), "s1");
  // Goes to another server, so the token alone does not decide where a report may go: the server
  // naming it has to match as well.
  auto route_b = registry.open_progress(b.peer, json(3), "s2");
  EXPECT_NE(route_a.token(), route_b.token());
  // 128 random bits, not a count another server could guess.
  const std::regex unguessable("zarvo-proxy-[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(route_a.token(), unguessable)) << route_a.token();
  EXPECT_TRUE(std::regex_match(route_b.token(), unguessable)) << route_b.token();
  registry.route_progress("s2", json{{"progressToken", route_b.token()}, {"progress", 1}});
  // s2 naming the request that went to s1, with its right token: not s2's to report.
  registry.route_progress("s2", json{{"progressToken", route_a.token()}, {"progress", 2}});
  registry.route_progress("s1", json{{"progressToken", "someone else's"}, {"progress", 3}});
  // The client's own token means nothing coming from a server; only the one the proxy made up is
  // looked up.
  registry.route_progress("s1", json{{"progressToken", 3}, {"progress", 4}});
  registry.route_progress("s1", json{{"progressToken", route_a.token()}, {"progress", 5}});
  auto got_b = read(*b.far);
  ASSERT_EQ(method_of(got_b), "notifications/progress");
  EXPECT_EQ(*std::get<mcpkit::Notification>(*got_b).params, (json{{"progressToken", 3}, {"progress", 1}}));
  // The first message a gets carries progress 5, so the reports numbered 2, 3 and 4 were dropped
  // and not just delayed. The token is back to the client's own 3.
  auto got_a = read(*a.far);
  ASSERT_EQ(method_of(got_a), "notifications/progress");
  EXPECT_EQ(*std::get<mcpkit::Notification>(*got_a).params, (json{{"progressToken", 3}, {"progress", 5}}));
  {
    // Moving the route into a local that ends at once closes it. The emptied route_a must not
    // close anything again, and b's route is the one left.
    auto closed = std::move(route_a);
  }
  EXPECT_EQ(registry.progress_routes(), 1u);
}

TEST_F(Registry, EndedSessionsDoNotPileUpWhileSessionsRegister) {
  auto live = session();
  registry.register_session(live.peer, "live", json::object());
  for (int i = 0; i < 2000; ++i) {
    auto gone = session();
    // Ended before it is registered, so every round adds an entry that is already dead.
    end(gone.peer);
    registry.register_session(gone.peer, "gone", json::object());
  }
  // Twice the one live session plus 16, so 18 at most. Some ended entries may linger, but their
  // number must not grow with the 2000 registrations.
  EXPECT_LE(registry.listed(), 2u * 1 + 16);
  EXPECT_EQ(registry.client_names(), (std::vector<std::string>{"live"}));
}

// Two clients get the same jobs, ten more than a line may hold. One never completes a write, so
// its line fills up and is given up; that must neither block enqueue() nor cost the other client a
// message.
TEST_F(Registry, AClientThatNeverTakesItsNotificationsIsCutOffAtTheQueueLimit) {
  auto stalled = mcpkit::serve_server(rt.executor(), std::make_unique<StalledConnection>(),
                                      std::make_shared<NullHandler>());
  auto live = session();
  auto seq = registry.register_session(stalled, "stalled", json::object());
  registry.register_session(live.peer, "live", json::object());
  for (std::size_t i = 0; i < proxy::handler::kNotifyQueueLimit + 10; ++i) {
    registry.enqueue(NotifyJob{NotifyJob::ResourceUpdated{json{{"uri", "x://" + std::to_string(i)}}}});
  }
  // The live client still gets everything, in order.
  for (std::size_t i = 0; i < proxy::handler::kNotifyQueueLimit + 10; ++i) {
    auto m = read(*live.far);
    ASSERT_EQ(method_of(m), "notifications/resources/updated") << i;
    ASSERT_EQ((*std::get<mcpkit::Notification>(*m).params)["uri"], "x://" + std::to_string(i));
  }
  // The stalled one is still listed (its session has not ended) but holds no more than the
  // limit, and is given up: later jobs are refused at once.
  EXPECT_EQ(registry.client_names(), (std::vector<std::string>{"stalled", "live"}));
  // The number of jobs still waiting for this session, and whether its line has been given up.
  auto [queued, failed] = registry.line_of(seq);
  EXPECT_LE(queued, proxy::handler::kNotifyQueueLimit);
  EXPECT_TRUE(failed);
  // Nothing else in this test ends the stalled session, whose read and writes would otherwise wait
  // on.
  rt.block_on([](mcpkit::ServerPeer p) -> boost::asio::awaitable<void> { co_await p.session()->close(); }(stalled));
}

// Large notifications to a client that never takes them: its line holds no more than
// kNotifyQueueBytes of them before it is given up, however few they are, so the process
// keeps far less than what the servers sent.
TEST_F(Registry, AClientThatNeverTakesItsNotificationsIsCutOffAtTheQueuesBytes) {
  auto stalled = mcpkit::serve_server(rt.executor(), std::make_unique<StalledConnection>(),
                                      std::make_shared<NullHandler>());
  auto seq = registry.register_session(stalled, "stalled", json::object());
  constexpr int kJobs = 160;  // 1 MiB each: 160 MiB sent, far fewer than kNotifyQueueLimit
  // The peak is reset and the starting size read before the first job, so growth from earlier
  // tests does not count.
  testing_support::reset_peak_rss();
  const std::size_t before = testing_support::rss_bytes();
  for (int i = 0; i < kJobs; ++i) {
    registry.enqueue(NotifyJob{NotifyJob::Logging{json{{"level", "info"}, {"data", std::string(1 << 20, 'x')}}}});
  }
  // The peak rather than the present size, so memory that was held for a while and then freed
  // still shows.
  const std::size_t grew = testing_support::peak_rss_bytes() - before;
  auto [queued, failed] = registry.line_of(seq);
  EXPECT_TRUE(failed);
  // Each job carries a string of 1 MiB and a little more around it, so the byte limit divided by 1
  // MiB is the highest number that can fit.
  EXPECT_LE(queued, proxy::handler::kNotifyQueueBytes / (1 << 20));
  // Well under the 160 MiB sent, so keeping every job would fail here even if the count above were
  // right.
  EXPECT_LT(grew, 64 * testing_support::kMiB) << grew / testing_support::kMiB << " MiB held";
  rt.block_on([](mcpkit::ServerPeer p) -> boost::asio::awaitable<void> { co_await p.session()->close(); }(stalled));
}

}  // namespace
