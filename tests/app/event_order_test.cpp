// Answers behind the events sent before them: on a real pump, a job registered right
// after a burst of events runs only once the page has been handed every one of them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/event_order.hpp"
#include "app/event_pumps.hpp"
#include "commands/recorders.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/test_support.hpp"

namespace {

// Tests app::EventOrder alone and then behind the real MCP pump. The object is given a callable
// that returns how many events were sent so far; after_sent_events holds a job until delivered()
// has been called that many times, and finished() lets go of what still waits. In the pump test
// OrderedPage puts events and answers in one list, so their order can be checked by position.
TEST(EventOrder, AJobWaitsForTheEventsSentBeforeIt) {
  std::uint64_t sent = 0;
  app::EventOrder order([&] { return sent; });
  std::vector<std::string> ran;
  order.after_sent_events([&] { ran.push_back("nothing outstanding"); });
  // The count moves with no delivery, so the next job has two events ahead of it and the one
  // registered at 3 has three.
  sent = 2;
  order.after_sent_events([&] { ran.push_back("after two"); });
  sent = 3;
  order.after_sent_events([&] { ran.push_back("after three"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"nothing outstanding"}));
  order.delivered();
  EXPECT_EQ(ran.size(), 1u);
  order.delivered();
  EXPECT_EQ(ran, (std::vector<std::string>{"nothing outstanding", "after two"}));
  order.delivered();
  EXPECT_EQ(ran.back(), "after three");
}

TEST(EventOrder, AnEndedPumpHoldsNothingBack) {
  // Five sent and none delivered: without finished() the job below would stay held.
  std::uint64_t sent = 5;
  app::EventOrder order([&] { return sent; });
  int ran = 0;
  order.after_sent_events([&] { ++ran; });
  order.finished();
  EXPECT_EQ(ran, 1);
  // Once finished, a job runs inside the call itself, although the count still says five are
  // outstanding.
  order.after_sent_events([&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

// The page's view: emitted events and answers land in one list, as in the window's queue.
class OrderedPage : public testing_support::RecordingApp {
 public:
  void answer(std::string text) {
    // The pump emits on a runtime thread while the test thread may be answering, so both take the
    // lock.
    std::lock_guard g(mutex_);
    lines_.push_back(std::move(text));
  }
  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override {
    std::lock_guard g(mutex_);
    lines_.push_back(std::string(event) + " " + payload.value("token", ""));
    return {};
  }
  std::vector<std::string> lines() {
    std::lock_guard g(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(EventOrder, OnARealPumpTheAnswerComesAfterEveryProgressSentBeforeIt) {
  rt::Runtime runtime(4, 1);
  auto page = std::make_shared<OrderedPage>();
  for (int round = 0; round < 50; ++round) {
    auto [sender, receiver] = rt::unbounded_channel<mcp::McpEvent>();
    // The counter has to be taken before the receiver is moved into the pump below.
    auto order = std::make_shared<app::EventOrder>([count = receiver.send_count()] { return count.value(); });
    std::promise<void> ended;
    auto done = ended.get_future();
    rt::spawn(runtime.executor(),
              rt_test::fulfil(app::forward_mcp_events(std::move(receiver), page, order), std::move(ended)));
    const std::string run = "r" + std::to_string(round);
    for (int i = 0; i < 20; ++i) sender.send(mcp::ProgressEvent{"s1", run, double(i), std::nullopt, std::nullopt});
    order->after_sent_events([page, run] { page->answer("answer " + run); });
    // Dropping the sole sender closes the channel, which lets the pump end.
    sender = {};
    // Waiting here keeps rounds from mixing, which the index arithmetic below relies on.
    ASSERT_EQ(done.wait_for(rt_test::kHangLimit), std::future_status::ready);
  }
  // Every round: twenty progress events of its run, then its answer.
  const auto lines = page->lines();
  ASSERT_EQ(lines.size(), 50u * 21u);
  for (int round = 0; round < 50; ++round) {
    const std::string run = "r" + std::to_string(round);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(lines[round * 21 + i], "server-progress " + run);
    // Round 2, for example, has its progress at 42 to 61 and its answer at 62.
    ASSERT_EQ(lines[round * 21 + 20], "answer " + run);
  }
}

}  // namespace
