/*
 * Exercises cancellation tokens: copies share one state, a cancel spreads from parent to child,
 * and it reaches waiting coroutines, callbacks and std::stop_token. Where a test must act on a
 * spawned task, the task first sends on a channel, and the test receives that message before it
 * cancels or drops the token. The task's outcome then comes back through join() as an exception
 * pointer, null when it ended normally.
 */
#include "rt/cancel_token.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using rt_test::run;

// Rethrows the stored exception because an exception_ptr can't be inspected directly. A null
// pointer, a system_error with another code and any other exception type all give false, so a task
// that ended normally does not pass for an aborted one.
bool is_aborted(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

TEST(CancelToken, CancelIsStickyIdempotentAndSharedByCopies) {
  rt::CancelToken a;
  rt::CancelToken copy = a;
  rt::CancelToken unrelated;
  EXPECT_FALSE(a.is_cancelled());
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_FALSE(unrelated.is_cancelled());
  rt::CancelToken moved = std::move(copy);  // no move: both stay usable
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(moved.is_cancelled());
}

// A chain root -> child -> grandchild; cancel one link and see who follows.
struct TreeCase {
  const char* name;
  int cancel;  // 0 root, 1 child, 2 grandchild
  // Indexed like `chain` in the test: with cancel = 1, {false, true, true} says the root stays
  // live while the child and grandchild are cancelled.
  bool expected[3];
};

class CancelTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CancelTree, CancellationFlowsDownOnly) {
  rt::CancelToken root;
  rt::CancelToken child = root.child();
  rt::CancelToken grandchild = child.child();
  rt::CancelToken* chain[] = {&root, &child, &grandchild};
  chain[GetParam().cancel]->cancel();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chain[i]->is_cancelled(), GetParam().expected[i]) << "token " << i;
}

INSTANTIATE_TEST_SUITE_P(Links, CancelTree,
                         ::testing::Values(TreeCase{"root", 0, {true, true, true}},
                                           TreeCase{"child", 1, {false, true, true}},
                                           TreeCase{"grandchild", 2, {false, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CancelToken, AChildOfACancelledTokenStartsCancelled) {
  rt::CancelToken root;
  root.cancel();
  EXPECT_TRUE(root.child().is_cancelled());
  EXPECT_TRUE(root.child().child().is_cancelled());
}

// The child's link lives as long as the child: a child dropped before its parent is
// cancelled must neither run nor crash, and its own children still follow the parent.
TEST(CancelToken, DroppedChildrenAndLongLivedParents) {
  rt::CancelToken root;
  std::optional<rt::CancelToken> grandchild;
  {
    rt::CancelToken child = root.child();
    grandchild.emplace(child.child());
    // Each of these children is a temporary that dies at once, so the later root.cancel() meets a
    // thousand links whose child is gone, besides that of `child`.
    for (int i = 0; i < 1000; ++i) (void)root.child();
  }
  root.cancel();
  EXPECT_TRUE(grandchild->is_cancelled());
}

TEST(CancelToken, ChildrenMadeWhileTheParentIsCancelledOnAnotherThreadAllEndCancelled) {
  rt::CancelToken root;
  std::vector<rt::CancelToken> children;
  children.reserve(2000);
  std::thread canceller([&] {
    // The yields give the loop below time to start, so that the cancel tends to land among the
    // child() calls. Nothing enforces that overlap; the final check must hold for children made
    // before, during or after the cancel.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    root.cancel();
  });
  for (int i = 0; i < 2000; ++i) children.push_back(root.child());
  // Joining first means cancel() has returned, so a child that is still live below was missed, not
  // merely late.
  canceller.join();
  for (auto& c : children) ASSERT_TRUE(c.is_cancelled());
}

TEST(CancelToken, CancelledCompletesWhenAnotherThreadCancels) {
  rt::Runtime rt(2);
  rt::CancelToken token;
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  auto h = rt::spawn(rt.executor(), [token, parked = parked_tx]() -> awaitable<void> {
    parked.send(1);
    co_await token.cancelled();
  });
  // The message proves the task has started, not that it is parked: the send comes before the
  // co_await. The checks hold either way, since nothing has cancelled the token yet.
  ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  EXPECT_FALSE(h.is_finished());
  std::thread([token] { token.cancel(); }).join();
  EXPECT_EQ(run(rt, h.join()), nullptr);
}

TEST(CancelToken, CancelledCompletesAtOnceWhenAlreadyCancelled) {
  rt::Runtime rt(2);
  rt::CancelToken token;
  token.cancel();
  run(rt, token.cancelled());
  run(rt, token.child().cancelled());
}

// cancelled() raced with a winner must unpark; otherwise `||` would wait for it forever.
TEST(CancelToken, CancelledLosesRacesAgainAndAgain) {
  rt::Runtime rt(4);
  rt::CancelToken token;
  auto [tx, rx] = rt::unbounded_channel<int>();
  constexpr int kRounds = 500;
  // Every message is queued before the race starts and the token stays live throughout, so recv()
  // should win each round. Index 1 is the recv() branch, and round i must yield the value i.
  for (int i = 0; i < kRounds; ++i) tx.send(i);
  auto race = [](rt::CancelToken token, rt::Receiver<int>& rx) -> awaitable<int> {
    int won = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto r = co_await (token.cancelled() || rx.recv());
      if (r.index() == 1 && std::get<1>(r) == i) ++won;
    }
    co_return won;
  };
  EXPECT_EQ(run(rt, race(token, rx)), kRounds);
  // After all those abandoned waits, the token must still complete a new one.
  token.cancel();
  run(rt, token.cancelled());
}

TEST(CancelToken, AWaitOnATokenNobodyHoldsAnyMoreFails) {
  rt::Runtime rt(2);
  rt::AbortHandle h;
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  {
    rt::CancelToken token;
    // The task holds the wait, not the token.
    auto wait = token.cancelled();
    h = rt::spawn(rt.executor(), [w = std::move(wait), parked = parked_tx]() mutable -> awaitable<void> {
      parked.send(1);
      co_await std::move(w);
    });
    // Keeps the token alive until the task has started; the closing brace then destroys the only
    // token, and the wait has to end with operation_aborted instead of hanging.
    ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  }
  EXPECT_TRUE(is_aborted(run(rt, h.join())));
}

TEST(CancelToken, OnCancelRunsOnceEvenUnderConcurrentCancels) {
  rt::CancelToken token;
  std::atomic<int> runs{0};
  // The registration has to be held: dropping one, as `dropped.reset()` does below, withdraws its
  // callback.
  auto reg = token.on_cancel([&] { ++runs; });
  std::atomic<int> dropped_runs{0};
  auto dropped = token.on_cancel([&] { ++dropped_runs; });
  dropped.reset();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([token] { token.cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped_runs, 0);

  // Registered after the fact: runs at once, on this thread.
  std::thread::id ran_on;
  auto late = token.on_cancel([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(CancelToken, StopTokenFollowsTheToken) {
  rt::CancelToken token;
  rt::CancelToken child = token.child();
  std::stop_token st = child.stop_token();
  bool called = false;
  std::stop_callback cb(st, [&] { called = true; });
  EXPECT_FALSE(st.stop_requested());
  // Cancelling the parent must reach the child's stop_token, and the callback must have run by the
  // time cancel() returns, as nothing here waits for it.
  token.cancel();
  EXPECT_TRUE(st.stop_requested());
  EXPECT_TRUE(called);
}

// An on_cancel callback may drop the last copy of the token that is being cancelled.
TEST(CancelToken, ACallbackMayDropTheLastToken) {
  auto token = std::make_unique<rt::CancelToken>();
  rt::CancelToken::Registration reg;
  bool ran = false;
  reg = token->on_cancel([&] {
    ran = true;
    token.reset();
  });
  // The callback resets `token` in the middle of cancel(), so the call goes through a raw pointer.
  // That pointer dangles afterwards, which is why only `ran` and `token` are read.
  rt::CancelToken* raw = token.get();
  raw->cancel();
  EXPECT_TRUE(ran);
  EXPECT_EQ(token, nullptr);
}

}  // namespace
