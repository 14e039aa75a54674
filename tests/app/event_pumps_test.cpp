// The two event pumps on real channels, with a recording window handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/event_pumps.hpp"
#include "commands/recorders.hpp"
#include "flow_sample.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/test_support.hpp"

namespace {

using testing_support::RecordingApp;
using Lines = std::vector<std::string>;

// Drives forward_mcp_events and forward_proxy_events over real channels and compares the lines a
// recording page receives with expected text. Some tests queue their events, drop the sender and
// run the pump to its end; others start it through PumpTask and send while it runs. Either way the
// pump returns after the last sender is gone, so a test that keeps a sender would wait until the
// hang limit. RefusingApp makes chosen emits fail, and PacedPage reports a backlog that the test
// controls.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fails the emit of every event whose recorded line would be `refused`, as a page that is
// gone would; the failed event is not recorded, the others are.
class RefusingApp : public RecordingApp {
 public:
  // The text must equal the whole recorded line, event name, blank and compact payload, so key
  // order and number format count in the match.
  explicit RefusingApp(std::string refused) : refused_(std::move(refused)) {}
  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override {
    if (std::string(event) + " " + jsonio::dump_compact(payload) == refused_) {
      // A plain int is enough although the pump runs on another thread: waiting on the future in
      // PumpTask::ended() orders these writes before the test's read.
      ++refusals;
      return rt::err(std::string("page not listening"));
    }
    return RecordingApp::emit(event, payload);
  }
  int refusals = 0;  // read after the pump has ended

 private:
  std::string refused_;
};

// Starts the pump as its own task, so the test can send while it waits.
class PumpTask {
 public:
  PumpTask(rt::Runtime& rt, boost::asio::awaitable<void> pump) {
    // The future must be taken before the promise is moved into the task on the next line; a
    // moved-from promise has no state left and get_future would throw.
    done_ = promise_.get_future();
    rt::spawn(rt.executor(), rt_test::fulfil(std::move(pump), std::move(promise_)));
  }
  // True once the pump has returned; gives up (false) rather than hang.
  bool ended() { return done_.wait_for(rt_test::kHangLimit) == std::future_status::ready; }

 private:
  std::promise<void> promise_;
  std::future<void> done_;
};

struct McpCase {
  const char* what;
  mcp::McpEvent event;
  // Compared byte for byte, so it also fixes the key order and how numbers are written.
  std::string line;  // what the page gets: event name, blank, payload text
};

// Expected lines have sorted keys, and floating-point values keep a fraction even when whole: a
// total of 10 is written 10.0. NaN and both infinities become null, an absent optional leaves its
// key out, and an empty message stays as an empty string. The health case uses the largest 64-bit
// value, which must keep all its digits.
std::vector<McpCase> mcp_cases() {
  return {
      {"progress without total or message", mcp::ProgressEvent{"s1", "7", 0.5, std::nullopt, std::nullopt},
       R"(server-progress {"id":"s1","progress":0.5,"token":"7"})"},
      {"progress with total and message", mcp::ProgressEvent{"s1", "7", 3, 10, "step 3"},
       R"(server-progress {"id":"s1","message":"step 3","progress":3.0,"token":"7","total":10.0})"},
      {"progress not a number", mcp::ProgressEvent{"s1", "8", kNaN, kInf, std::nullopt},
       R"(server-progress {"id":"s1","progress":null,"token":"8","total":null})"},
      {"progress infinite, total not a number", mcp::ProgressEvent{"s1", "8", -kInf, kNaN, ""},
       R"(server-progress {"id":"s1","message":"","progress":null,"token":"8","total":null})"},
      {"health", mcp::HealthEvent{"s2", 12, std::numeric_limits<std::uint64_t>::max()},
       R"(server-health {"id":"s2","lastSyncedMs":18446744073709551615,"latencyMs":12})"},
      {"status without detail", mcp::StatusEvent{"s3", "degraded", std::nullopt},
       R"(server-status {"id":"s3","status":"degraded"})"},
      {"status with detail", mcp::StatusEvent{"s3", "error", "ping failed: \"closed\""},
       R"(server-status {"detail":"ping failed: \"closed\"","id":"s3","status":"error"})"},
      {"catalog changed", mcp::CatalogChangedEvent{"s4", "prompts"},
       R"(server-catalog-changed {"id":"s4","kind":"prompts"})"},
  };
}

TEST(ForwardMcpEvents, EachEventBecomesItsPageEventInOrder) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  Lines want;
  for (const McpCase& c : mcp_cases()) {
    // Nothing reads the channel yet, so the events simply queue up in table order.
    ASSERT_TRUE(tx.send(c.event)) << c.what;
    want.push_back(c.line);
  }
  { auto last = std::move(tx); }  // the pump drains what is queued, then sees the close
  auto app = std::make_shared<RecordingApp>();
  // Blocks until the pump has returned, so the record below is complete.
  rt_test::run(rt, app::forward_mcp_events(std::move(rx), app));
  EXPECT_EQ(app->sent(), want);
  // The pump was given a copy of the pointer; a count of 1 shows that this copy went away with the
  // finished coroutine.
  EXPECT_EQ(app.use_count(), 1) << "the ended pump still holds the window handle";
}

TEST(ForwardMcpEvents, PayloadKeysAreSortedAndOptionalOnesOnlyWhenPresent) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  ASSERT_TRUE(tx.send(mcp::ProgressEvent{"s", "t", 1, std::nullopt, std::nullopt}));
  ASSERT_TRUE(tx.send(mcp::ProgressEvent{"s", "t", 1, 2, "m"}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "connected", std::nullopt}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "error", "d"}));
  ASSERT_TRUE(tx.send(mcp::HealthEvent{"s", 1, 2}));
  ASSERT_TRUE(tx.send(mcp::ProgressEvent{"s", "t", kNaN, -kInf, std::nullopt}));
  { auto last = std::move(tx); }
  auto app = std::make_shared<RecordingApp>();
  std::vector<std::vector<std::string>> keys;
  std::vector<std::string> nulls;
  // The hook sees the payload as a value rather than as text. It captures locals by reference,
  // which holds because run() does not return before the pump is done with them.
  app->on_emit = [&](std::string_view, const jsonio::ordered_json& payload) {
    std::vector<std::string> names;
    // An ordered_json object is walked in insertion order, so the names show the order in which
    // the payload was built.
    for (const auto& [key, value] : payload.items()) {
      // A non-finite number must be a real null in the value, not a NaN left for the writer.
      if (value.is_null()) nulls.push_back(key);
      names.push_back(key);
    }
    keys.push_back(names);
  };
  rt_test::run(rt, app::forward_mcp_events(std::move(rx), app));
  using K = std::vector<std::string>;
  EXPECT_EQ(keys, (std::vector<K>{K{"id", "progress", "token"}, K{"id", "message", "progress", "token", "total"},
                                  K{"id", "status"}, K{"detail", "id", "status"}, K{"id", "lastSyncedMs", "latencyMs"},
                                  K{"id", "progress", "token", "total"}}));
  // Both nulls come from the last event sent, with NaN progress and infinite total. The optionals
  // missing from the earlier events add nothing here, because their keys are absent rather than
  // null.
  EXPECT_EQ(nulls, (std::vector<std::string>{"progress", "total"}));
}

TEST(ForwardMcpEvents, AFailedEmitIsSkippedAndLaterEventsStillArrive) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  // Of the five events below, the second and fourth produce this line, so two emits fail and the
  // first, third and fifth are recorded.
  auto app = std::make_shared<RefusingApp>(R"(server-status {"id":"s","status":"connected"})");
  PumpTask pump(rt, app::forward_mcp_events(std::move(rx), app));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "connecting", std::nullopt}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "connected", std::nullopt}));
  ASSERT_TRUE(tx.send(mcp::CatalogChangedEvent{"s", "tools"}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "connected", std::nullopt}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "disconnected", std::nullopt}));
  { auto last = std::move(tx); }
  ASSERT_TRUE(pump.ended());
  EXPECT_EQ(app->refusals, 2);
  EXPECT_EQ(app->sent(), (Lines{R"(server-status {"id":"s","status":"connecting"})",
                                R"(server-catalog-changed {"id":"s","kind":"tools"})",
                                R"(server-status {"id":"s","status":"disconnected"})"}));
}

TEST(ForwardMcpEvents, RunsUntilTheLastSenderIsDropped) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  // A copied sender counts as a sender of its own, so the channel stays open after tx is dropped.
  rt::Sender<mcp::McpEvent> second = tx;
  auto app = std::make_shared<RecordingApp>();
  PumpTask pump(rt, app::forward_mcp_events(std::move(rx), app));
  ASSERT_TRUE(tx.send(mcp::CatalogChangedEvent{"a", "tools"}));
  { auto first = std::move(tx); }
  // One sender is left: the channel is open and the pump keeps delivering.
  ASSERT_TRUE(second.send(mcp::CatalogChangedEvent{"b", "resources"}));
  ASSERT_FALSE(second.is_closed());
  { auto last = std::move(second); }
  // The pump can end now that both senders are gone; event b, queued before the close, must still
  // be delivered.
  ASSERT_TRUE(pump.ended());
  EXPECT_EQ(app->sent(), (Lines{R"(server-catalog-changed {"id":"a","kind":"tools"})",
                                R"(server-catalog-changed {"id":"b","kind":"resources"})"}));
  EXPECT_EQ(app.use_count(), 1);
}

TEST(ForwardMcpEvents, EndsWithoutEmittingWhenTheChannelClosesEmpty) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  auto app = std::make_shared<RecordingApp>();
  // The pump starts on an open, empty channel, and the close must end it without an event having
  // arrived.
  PumpTask pump(rt, app::forward_mcp_events(std::move(rx), app));
  { auto last = std::move(tx); }
  ASSERT_TRUE(pump.ended());
  EXPECT_TRUE(app->sent().empty());
}

// A server controls the progress message, the token and its own id: bytes that are no
// UTF-8, quotes and control characters reach the page escaped, and the pump goes on.
TEST(ForwardMcpEvents, HostileServerTextIsPassedOnAndThePumpGoesOn) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  // The byte FF cannot occur in UTF-8, and C3 needs a continuation byte, which the bracket after
  // it is not. Both bytes become U+FFFD, written EF BF BD in the expected text, while the bracket
  // itself is kept.
  ASSERT_TRUE(tx.send(mcp::ProgressEvent{"s\xFF", "\"}\n", 1, std::nullopt, "bad \xC3( \x01 </script>"}));
  ASSERT_TRUE(tx.send(mcp::StatusEvent{"s", "connected", std::nullopt}));
  { auto last = std::move(tx); }
  auto app = std::make_shared<RecordingApp>();
  rt_test::run(rt, app::forward_mcp_events(std::move(rx), app));
  // The control character is expected as the six characters of its JSON escape, hence the doubled
  // backslash; the script tag passes through unchanged.
  EXPECT_EQ(app->sent(), (Lines{"server-progress {\"id\":\"s\xEF\xBF\xBD\",\"message\":\"bad \xEF\xBF\xBD( \\u0001 </script>\","
                                "\"progress\":1.0,\"token\":\"\\\"}\\n\"}",
                                R"(server-status {"id":"s","status":"connected"})"}));
}

// Senders on other threads while the pump runs: each sender's events keep their order.
TEST(ForwardMcpEvents, KeepsEachSendersOrderUnderConcurrentSends) {
  constexpr int kPerSender = 200;
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
  auto app = std::make_shared<RecordingApp>();
  PumpTask pump(rt, app::forward_mcp_events(std::move(rx), app));
  std::vector<std::thread> senders;
  for (const char* id : {"x", "y"}) {
    // Each thread owns a copy of the sender. After the joins below tx is the last one, so dropping
    // it closes the channel.
    senders.emplace_back([id, sender = tx] {
      // The latency field carries the sequence number, which lets the check below find a lost,
      // repeated or swapped event.
      for (int i = 0; i < kPerSender; ++i) (void)sender.send(mcp::HealthEvent{id, std::uint64_t(i), 0});
    });
  }
  for (auto& t : senders) t.join();
  { auto last = std::move(tx); }
  ASSERT_TRUE(pump.ended());
  Lines got = app->sent();
  ASSERT_EQ(got.size(), 2u * kPerSender);
  for (const char* id : {"x", "y"}) {
    int next = 0;
    std::string prefix = std::string(R"(server-health {"id":")") + id + "\"";
    for (const auto& line : got) {
      // Lines of the other sender are skipped, because how x and y interleave is left open.
      if (line.rfind(prefix, 0) != 0) continue;
      EXPECT_EQ(line, prefix + R"(,"lastSyncedMs":0,"latencyMs":)" + std::to_string(next) + "}");
      ++next;
    }
    // Without this final count, events missing at the end of a sender's run would go unnoticed.
    EXPECT_EQ(next, kPerSender) << id;
  }
}

TEST(ForwardProxyEvents, FlowsAndStatusesReachThePageInOrder) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<proxy::ProxyEvent>();
  // Statuses and flows share one channel, so their order relative to each other is checked too.
  ASSERT_TRUE(tx.send(proxy::StatusEvent{"127.0.0.1", 8787, true}));
  ASSERT_TRUE(tx.send(proxy::FlowEvent{testing_support::sample_flow(1, "srv")}));
  ASSERT_TRUE(tx.send(proxy::FlowEvent{testing_support::sample_flow(2, std::nullopt)}));
  ASSERT_TRUE(tx.send(proxy::StatusEvent{"0.0.0.0", 65535, false}));
  { auto last = std::move(tx); }
  auto app = std::make_shared<RecordingApp>();
  rt_test::run(rt, app::forward_proxy_events(std::move(rx), app));
  // Flow payloads keep their own key order, id first, and are not sorted. The second flow has no
  // server: serverId stays as null, with name and slug empty.
  EXPECT_EQ(app->sent(),
            (Lines{R"(proxy-status {"host":"127.0.0.1","port":8787,"running":true})",
                   R"(proxy-flow {"id":1,"tsMs":1765800000001,"serverId":"srv","serverName":"Files \"local\"",)"
                   R"("slug":"files-local","client":"claude-code","method":"tools/call read_file","status":200,)"
                   R"("ms":30001,"timing":[1,30000,0],"tokens":42,"direction":"in"})",
                   R"(proxy-flow {"id":2,"tsMs":1765800000002,"serverId":null,"serverName":"","slug":"",)"
                   R"("client":"claude-code","method":"tools/call read_file","status":200,)"
                   R"("ms":30001,"timing":[1,30000,0],"tokens":42,"direction":"in"})",
                   R"(proxy-status {"host":"0.0.0.0","port":65535,"running":false})"}));
  EXPECT_EQ(app.use_count(), 1);
}

TEST(ForwardProxyEvents, AFailedFlowEmitDoesNotStopTheStopStatus) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::unbounded_channel<proxy::ProxyEvent>();
  const proxy::FlowSummary lost = testing_support::sample_flow(3, "srv");
  // The refused line is built with the same to_json and compact writer as the expected payload, so
  // it matches the flow exactly.
  auto app = std::make_shared<RefusingApp>("proxy-flow " + jsonio::dump_compact(proxy::to_json(lost)));
  PumpTask pump(rt, app::forward_proxy_events(std::move(rx), app));
  ASSERT_TRUE(tx.send(proxy::FlowEvent{lost}));
  ASSERT_TRUE(tx.send(proxy::StatusEvent{"127.0.0.1", 8787, false}));
  { auto last = std::move(tx); }
  ASSERT_TRUE(pump.ended());
  EXPECT_EQ(app->refusals, 1);
  // The flow is lost but the status sent after it arrives, so the page still learns that the proxy
  // stopped.
  EXPECT_EQ(app->sent(), (Lines{R"(proxy-status {"host":"127.0.0.1","port":8787,"running":false})"}));
}

// A page whose backlog the test sets: frozen, it reports every emit as still waiting.
class PacedPage : public RecordingApp {
 public:
  // Called from the pump's thread while the test changes the value, hence the atomic.
  std::size_t page_backlog() const override { return backlog.load(); }
  std::atomic<std::size_t> backlog{0};
  // The blank at the end of a prefix matters: "proxy-flow " counts flows alone, while "proxy-flow"
  // also matches "proxy-flows-stale".
  std::size_t count(std::string_view prefix) {
    std::size_t n = 0;
    // rfind from position 0 can match at the start of the line only, and the comparison adds 1 or
    // 0.
    for (const auto& line : sent()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
};

// Polls until `done` holds; false after the hang limit.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + rt_test::kHangLimit;
  while (!done()) {
    // The deadline is looked at after a failed check, so the condition is tested at least once.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ForwardProxyEvents, APageBehindGetsNoFlowsButEveryStatusThenOneNoticeToReRead) {
  rt::Runtime rt(2, 1);
  auto [tx, rx] = rt::bounded_channel<proxy::ProxyEvent>(proxy::kFlowEventsWaiting);
  auto page = std::make_shared<PacedPage>();
  PumpTask pump(rt, app::forward_proxy_events(std::move(rx), page));
  ASSERT_TRUE(tx.offer(proxy::FlowEvent{testing_support::sample_flow(1, "srv")}));
  // Waits for the first flow before the backlog goes up; otherwise that flow could be held back as
  // well and the counts below would be off.
  ASSERT_TRUE(eventually([&] { return page->count("proxy-flow ") == 1; }));
  page->backlog = 1000;  // the page stops running what it is given
  // Offers 1999 flows and ignores the results, since a bounded channel may turn some away. The 9
  // is the number of unrecorded flows, which comes back in the notice.
  for (std::uint64_t id = 2; id <= 2000; ++id) (void)tx.offer(proxy::FlowEvent{testing_support::sample_flow(id, "srv"), 9});
  // The status uses send and must be accepted even after that flood.
  ASSERT_TRUE(tx.send(proxy::StatusEvent{"127.0.0.1", 8787, false}));
  ASSERT_TRUE(eventually([&] { return page->count("proxy-status ") == 1; }));
  // That something does not arrive cannot be polled for, so the test leaves time for a wrong flow
  // or notice to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The prefix has no blank here, so it covers flows and notices together; the one match is flow
  // 1.
  EXPECT_EQ(page->count("proxy-flow"), 1u) << "no flow and no notice go to a page that is behind";

  page->backlog = 0;
  // One notice stands for all the flows left out, and it comes without a further event being sent.
  ASSERT_TRUE(eventually([&] { return page->count("proxy-flows-stale ") == 1; }));
  EXPECT_EQ(page->sent().back(), R"(proxy-flows-stale {"notRecorded":9})");
  // Caught up, the page gets flows one by one again, and no second notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The count is again 9, which the page has already been told, so it does not call for another
  // notice and the flow itself goes out.
  ASSERT_TRUE(tx.offer(proxy::FlowEvent{testing_support::sample_flow(2001, "srv"), 9}));
  ASSERT_TRUE(eventually([&] { return page->count("proxy-flow ") == 2; }));
  EXPECT_EQ(page->count("proxy-flows-stale "), 1u);
  EXPECT_EQ(page->count("proxy-flow "), 2u);
  { auto last = std::move(tx); }
  ASSERT_TRUE(pump.ended());
}

}  // namespace
