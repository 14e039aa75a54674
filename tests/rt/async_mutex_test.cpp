#include "rt/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using rt_test::run;
using namespace std::chrono_literals;

TEST(AsyncMutex, TryLockExcludesUntilTheGuardGoes) {
  rt::AsyncMutex m;
  {
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE(m.is_locked());
    EXPECT_FALSE(m.try_lock());
  }
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, GuardMovesAndEarlyUnlock) {
  rt::AsyncMutex a, b;
  auto ga = a.try_lock();
  auto moved = std::move(ga);
  EXPECT_FALSE(ga.owns_lock());
  ga.unlock();  // empty: must not release `a`
  EXPECT_TRUE(a.is_locked());

  auto gb = b.try_lock();
  moved = std::move(gb);  // releases `a`, takes over `b`
  EXPECT_FALSE(a.is_locked());
  EXPECT_TRUE(b.is_locked());
  moved.unlock();
  moved.unlock();
  EXPECT_FALSE(b.is_locked());
}

// Tasks on several threads hold the lock across a suspension; without exclusion the
// read-suspend-write sequences would interleave and lose increments.
TEST(AsyncMutex, ExcludesAcrossSuspension) {
  rt::Runtime rt(4);
  rt::AsyncMutex m;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  constexpr int kTasks = 8;
  constexpr int kIterations = 200;
  std::vector<rt::AbortHandle> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back(rt::spawn(rt.executor(), [&]() -> awaitable<void> {
      for (int i = 0; i < kIterations; ++i) {
        auto g = co_await m.lock();
        if (inside.fetch_add(1) != 0) ++overlaps;
        int seen = counter;
        co_await rt_test::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    }));
  // Plain threads contend through try_lock at the same time.
  std::atomic<int> by_threads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int got = 0; got < 100;) {
        if (auto g = m.try_lock()) {
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++counter;
          inside.fetch_sub(1);
          ++got;
          ++by_threads;
        } else {
          std::this_thread::yield();
        }
      }
    });
  for (auto& h : tasks) EXPECT_EQ(run(rt, h.join()), nullptr);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(counter, kTasks * kIterations + by_threads);
  EXPECT_FALSE(m.is_locked());
}

// Waiters lined up one by one on a single worker acquire in that order, and try_lock
// cannot overtake them.
TEST(AsyncMutex, WaitersAcquireInArrivalOrder) {
  rt::Runtime rt(1);
  rt::AsyncMutex m;
  auto held = m.try_lock();
  auto [order_tx, order_rx] = rt::unbounded_channel<int>();
  constexpr int kWaiters = 10;
  for (int i = 0; i < kWaiters; ++i)
    rt::spawn(rt.executor(), [&m, i, tx = order_tx]() -> awaitable<void> {
      auto g = co_await m.lock();
      tx.send(i);
      co_await rt_test::yield();  // hold it across a suspension
    });
  // Runs after every waiter has started and parked (one worker, FIFO), and in one step, so
  // no waiter can run between the release and the attempt to overtake.
  auto release_and_barge = [](rt::AsyncMutex& m, rt::AsyncMutex::Guard& held) -> awaitable<bool> {
    held.unlock();
    bool overtook = m.try_lock().owns_lock();
    co_return overtook;
  };
  EXPECT_FALSE(run(rt, release_and_barge(m, held)));
  auto collect = [](rt::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    for (int i = 0; i < kWaiters; ++i) got.push_back(*co_await rx.recv());
    co_return got;
  };
  std::vector<int> got = run(rt, collect(order_rx));
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(got[i], i);
}

// An aborted waiter, wherever it stands in the queue, never gets the lock; the others
// still get it in order, and the mutex ends up free.
class CancelledWaiter : public ::testing::TestWithParam<int> {};

TEST_P(CancelledWaiter, NeverAcquiresAndDoesNotBlockTheRest) {
  const int victim = GetParam();
  rt::Runtime rt(1);
  rt::AsyncMutex m;
  auto held = m.try_lock();
  auto [order_tx, order_rx] = rt::unbounded_channel<int>();
  std::vector<rt::AbortHandle> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(rt::spawn(rt.executor(), [&m, i, tx = order_tx]() -> awaitable<void> {
      auto g = co_await m.lock();
      tx.send(i);
    }));
  run(rt, rt_test::yield());
  waiters[victim].abort();
  EXPECT_NE(run(rt, waiters[victim].join()), nullptr);
  held.unlock();
  for (int i = 0; i < 3; ++i) {
    if (i != victim) {
      EXPECT_EQ(run(rt, waiters[i].join()), nullptr);
    }
  }
  order_tx = rt::Sender<int>();
  waiters.clear();
  auto collect = [](rt::Receiver<int>& rx) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  };
  std::vector<int> expected;
  for (int i = 0; i < 3; ++i) {
    if (i != victim) expected.push_back(i);
  }
  EXPECT_EQ(run(rt, collect(order_rx)), expected);
  EXPECT_TRUE(m.try_lock());
}

INSTANTIATE_TEST_SUITE_P(Positions, CancelledWaiter, ::testing::Values(0, 1, 2));

// The hand-off and the cancellation of the waiter land in one step of its strand, in
// either order. Whichever way `||` resolves, the lock must not stay taken.
class HandoffRace : public ::testing::TestWithParam<bool> {};

TEST_P(HandoffRace, DoesNotLeakTheLock) {
  const bool cancel_first = GetParam();
  rt::Runtime rt(4);
  rt::AsyncMutex m;
  auto task = [](rt::AsyncMutex& m, bool cancel_first) -> awaitable<std::size_t> {
    auto held = std::make_shared<rt::AsyncMutex::Guard>(m.try_lock());
    rt::CancelToken token;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::post(ex, [held, token, cancel_first] {
      if (cancel_first) token.cancel();
      held->unlock();
      if (!cancel_first) token.cancel();
    });
    auto r = co_await (m.lock() || token.cancelled());
    co_return r.index();  // a won Guard is dropped right here
  };
  std::size_t winner = run(rt, task(m, cancel_first));
  EXPECT_EQ(winner, cancel_first ? 1u : 0u);
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

INSTANTIATE_TEST_SUITE_P(Orders, HandoffRace, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "cancel_first" : "unlock_first"); });

TEST(AsyncMutex, AGuardReleasedOnAnotherThreadWakesTheWaiter) {
  rt::Runtime rt(2);
  rt::AsyncMutex m;
  auto held = m.try_lock();
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  auto h = rt::spawn(rt.executor(), [&m, parked = parked_tx]() -> awaitable<void> {
    parked.send(1);
    auto g = co_await m.lock();
  });
  ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  std::thread([g = std::move(held)]() mutable { g.unlock(); }).join();
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncGuarded, GivesExclusiveAccessToTheValue) {
  rt::Runtime rt(4);
  rt::AsyncGuarded<std::vector<int>> list;
  constexpr int kTasks = 6;
  constexpr int kEach = 50;
  std::vector<rt::AbortHandle> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back(rt::spawn(rt.executor(), [&list, t]() -> awaitable<void> {
      for (int i = 0; i < kEach; ++i) {
        auto lock = co_await list.lock();
        lock->push_back(t);
        co_await rt_test::yield();
        // Nobody else appended while this task held the lock.
        EXPECT_EQ(lock->back(), t);
      }
    }));
  for (auto& h : tasks) EXPECT_EQ(run(rt, h.join()), nullptr);
  auto lock = list.try_lock();
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->size(), std::size_t{kTasks * kEach});
  EXPECT_FALSE(list.try_lock());
  lock.unlock();
  EXPECT_FALSE(lock);
  EXPECT_TRUE(list.try_lock());
}

}  // namespace
