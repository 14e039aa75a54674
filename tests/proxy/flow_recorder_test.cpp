// The recorder that counts a completed flow's tokens off the client's path: while it is
// busy, flows wait in a queue bounded by count and by bytes; past it they are dropped and
// counted, and the stored flows' events carry that count to the page.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "proxy/flow_recorder.hpp"
#include "proxy/proxy_state.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"

namespace {

proxy::FlowEntry refused_call(std::size_t body_bytes) {
  proxy::FlowEntry e;
  e.method = "tools/call nope";
  e.client = "flooder";
  // Short words: quick to count, so the test's time goes to the queue, not the encoder.
  e.req_json.reserve(body_bytes);
  while (e.req_json.size() + 3 <= body_bytes) e.req_json += "ab ";
  e.req_json.resize(body_bytes, 'c');
  e.res_json = R"({"error": "unknown tool"})";
  e.status = 404;
  e.direction = "in";
  return e;
}

TEST(FlowRecorder, PastItsQueueFlowsAreDroppedAndCountedAndTheStoredOnesSaySo) {
  struct Case {
    const char* what;
    std::size_t sent;
    std::size_t body;
    // The flow's request text is made by the recorder: what waits is the value it is made from.
    bool written_late = false;
  };
  // Small flows meet the count bound; flows of 60 KiB the byte bound long before it, whether
  // their texts are written already or wait to be written.
  const Case cases[] = {{"small flows", proxy::kRecorderWaiting + 300, 10},
                        {"60 KiB flows", 600, 60 * 1024},
                        {"60 KiB flows written late", 600, 60 * 1024, true}};
  for (const Case& c : cases) {
    rt::Runtime rt(2, 1);
    proxy::ProxyState state(rt.executor(), rt.blocking_executor());
    auto [sink, events] = rt::unbounded_channel<proxy::ProxyEvent>();
    state.set_event_sink(std::move(sink));
    // The one blocking thread is busy until released: nothing is counted meanwhile.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(rt.blocking_executor(), [released] { released.wait(); });
    for (std::size_t i = 0; i < c.sent; ++i) {
      if (!c.written_late) {
        state.record_flow(refused_call(c.body));
        continue;
      }
      std::string source = refused_call(c.body).req_json;
      const std::size_t held = source.size();
      proxy::LateText request{[source = std::move(source)] { return proxy::CappedBody{source, 0}; }, held};
      state.record_flow(refused_call(10), {}, std::move(request), {});
    }
    const std::uint64_t dropped = state.flows_not_recorded();
    release.set_value();
    rt.block_on(state.recorded());

    const std::size_t stored = state.flows().empty() ? 0 : state.flows().back().id;
    EXPECT_EQ(stored + dropped, c.sent) << c.what;
    EXPECT_GT(dropped, 0u) << c.what;
    EXPECT_LE(stored, proxy::kRecorderWaiting) << c.what;
    EXPECT_LE(stored * c.body, proxy::kRecorderBytes) << c.what;
    EXPECT_GT(stored, 0u) << c.what;
    // Every stored flow's event tells the page how many were not recorded.
    std::size_t flow_events = 0;
    while (auto e = events.try_recv()) {
      const auto& flow = std::get<proxy::FlowEvent>(*e);
      EXPECT_EQ(flow.not_recorded, dropped) << c.what;
      ++flow_events;
    }
    EXPECT_EQ(flow_events, stored) << c.what;
    // Once it has caught up, the recorder takes flows again.
    state.record_flow(refused_call(c.body));
    rt.block_on(state.recorded());
    EXPECT_EQ(state.flows().back().id, stored + 1) << c.what;
    EXPECT_EQ(state.flows_not_recorded(), dropped) << c.what;
  }
}

// A small flow completed on an io worker is counted on that worker once the handler that
// completed it returns, so it needs no blocking thread; a large one waits for the pool.
TEST(FlowRecorder, SmallFlowsFromAWorkerAreCountedThereAndLargeOnesOnTheBlockingPool) {
  using namespace std::chrono_literals;
  rt::Runtime rt(2, 1);
  proxy::ProxyState state(rt.executor(), rt.blocking_executor());
  auto [sink, events] = rt::unbounded_channel<proxy::ProxyEvent>();
  state.set_event_sink(std::move(sink));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(rt.blocking_executor(), [released] { released.wait(); });
  struct Released {
    std::promise<void>& release;
    bool done = false;
    ~Released() {
      if (!done) release.set_value();
    }
  } guard{release};

  auto record_on_worker = [&](std::size_t body) {
    std::promise<void> recorded;
    boost::asio::post(rt.executor(), [&] {
      state.record_flow(refused_call(body));
      recorded.set_value();
    });
    recorded.get_future().wait();
  };
  auto stored = [&] { return state.flows().size(); };

  record_on_worker(10);
  auto small = boost::asio::co_spawn(rt.executor(), state.recorded(), boost::asio::use_future);
  ASSERT_EQ(small.wait_for(20s), std::future_status::ready) << "a small flow waited for the busy blocking pool";
  EXPECT_EQ(stored(), 1u);
  ASSERT_TRUE(events.try_recv());

  record_on_worker(60 * 1024);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stored(), 1u) << "a large flow was counted on a worker";
  guard.done = true;
  release.set_value();
  rt.block_on(state.recorded());
  EXPECT_EQ(stored(), 2u);
  ASSERT_TRUE(events.try_recv());
}

}  // namespace
