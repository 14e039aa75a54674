#include "rt/spawn.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt/async_mutex.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using rt_test::run;

struct Boom : std::runtime_error {
  explicit Boom(int code) : std::runtime_error("boom"), code(code) {}
  int code;
};

// An abort surfaces as operation_aborted; a `||` that had both branches aborted wraps it.
bool is_aborted(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (const boost::asio::multiple_exceptions& me) {
    return is_aborted(me.first_exception());
  } catch (...) {
  }
  return false;
}

awaitable<void> sleep_forever() {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 24h);
  co_await t.async_wait(use_awaitable);
}

TEST(Spawn, JoinYieldsNullWhenTheTaskReturns) {
  rt::Runtime rt(2);
  std::atomic<bool> ran{false};
  auto h = rt::spawn(rt.executor(), [&]() -> awaitable<void> {
    co_await rt_test::yield();
    ran = true;
  });
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(h.is_finished());
  EXPECT_EQ(h.wait(), nullptr);
  EXPECT_EQ(h.outcome(), nullptr);
}

TEST(Spawn, AnEscapingExceptionBecomesTheOutcome) {
  rt::Runtime rt(2);
  auto h = rt::spawn(rt.executor(), []() -> awaitable<void> {
    co_await rt_test::yield();
    throw Boom(3);
  });
  std::exception_ptr e = run(rt, h.join());
  ASSERT_NE(e, nullptr);
  try {
    std::rethrow_exception(e);
  } catch (const Boom& b) {
    EXPECT_EQ(b.code, 3);
  }
  EXPECT_EQ(h.outcome(), e);
  EXPECT_EQ(rt.handler_failures(), 0u);
}

TEST(Spawn, TakesAPlainAwaitableToo) {
  rt::Runtime rt(2);
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto send_later = [](rt::Sender<int> s) -> awaitable<void> {
    co_await rt_test::yield();
    s.send(4);
  };
  auto h = rt::spawn(rt.executor(), send_later(tx));
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_EQ(*rx.try_recv(), 4);
}

TEST(Spawn, DroppingTheHandleDoesNotAbort) {
  rt::Runtime rt(2);
  auto [in_tx, in_rx] = rt::unbounded_channel<int>();
  auto [out_tx, out_rx] = rt::unbounded_channel<int>();
  rt::spawn(rt.executor(), [rx = std::move(in_rx), tx = out_tx]() mutable -> awaitable<void> {
    auto v = co_await rx.recv();
    tx.send(*v * 2);
  });
  in_tx.send(21);
  EXPECT_EQ(run(rt, out_rx.recv()), 42);
}

// The things a task may be suspended in when it is aborted.
struct Waits {
  rt::Sender<int> tx;
  rt::Receiver<int> rx;
  rt::AsyncMutex mutex;
  rt::AsyncMutex::Guard held;
  rt::CancelToken token;
  rt::AbortHandle other;

  Waits() {
    auto [s, r] = rt::unbounded_channel<int>();
    tx = std::move(s);
    rx = std::move(r);
    held = mutex.try_lock();
  }
};

struct WaitCase {
  const char* name;
  std::function<awaitable<void>(Waits&)> wait;
};

class AbortDuringWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(AbortDuringWait, TearsTheTaskDownAndFreesItsFrame) {
  rt::Runtime rt(4);
  Waits waits;
  waits.other = rt::spawn(rt.executor(), sleep_forever);
  auto witness = std::make_shared<int>(0);
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  std::atomic<bool> passed_wait{false};

  auto h = rt::spawn(rt.executor(), [&, witness, parked = parked_tx]() -> awaitable<void> {
    auto keep = witness;
    // Sent in the same step as the wait parks; abort lands on this strand after it.
    parked.send(1);
    co_await GetParam().wait(waits);
    passed_wait = true;
  });
  ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  EXPECT_GE(witness.use_count(), 2);
  h.abort();

  std::exception_ptr outcome = run(rt, h.join());
  EXPECT_TRUE(is_aborted(outcome));
  EXPECT_FALSE(passed_wait);
  EXPECT_EQ(witness.use_count(), 1);

  // The aborted wait left its primitive in working order.
  EXPECT_TRUE(waits.tx.send(5));
  EXPECT_EQ(*waits.rx.try_recv(), 5);
  waits.held.unlock();
  EXPECT_TRUE(waits.mutex.try_lock());
  EXPECT_FALSE(waits.other.is_finished());
  waits.other.abort();
  EXPECT_TRUE(is_aborted(run(rt, waits.other.join())));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, AbortDuringWait,
    ::testing::Values(
        WaitCase{"timer", [](Waits&) { return sleep_forever(); }},
        WaitCase{"channel_recv", [](Waits& w) -> awaitable<void> { co_await w.rx.recv(); }},
        WaitCase{"mutex_lock", [](Waits& w) -> awaitable<void> { auto g = co_await w.mutex.lock(); }},
        WaitCase{"token_cancelled", [](Waits& w) { return w.token.cancelled(); }},
        WaitCase{"join", [](Waits& w) -> awaitable<void> { co_await w.other.join(); }},
        WaitCase{"either_of_two",
                 [](Waits& w) -> awaitable<void> { co_await (w.token.cancelled() || w.rx.recv()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spawn, AbortAfterTheTaskEndedIsHarmless) {
  rt::Runtime rt(2);
  auto h = rt::spawn(rt.executor(), []() -> awaitable<void> { co_return; });
  EXPECT_EQ(run(rt, h.join()), nullptr);
  h.abort();
  h.abort();
  EXPECT_TRUE(h.is_finished());
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_EQ(h.outcome(), nullptr);
}

TEST(Spawn, AbortBeforeTheTaskFirstRunsSkipsItsBody) {
  rt::Runtime rt(1);
  std::promise<void> release;
  std::promise<void> blocking;
  // Occupy the only worker so the task cannot start before abort().
  boost::asio::post(rt.executor(), [&, gate = release.get_future()]() mutable {
    blocking.set_value();
    gate.wait();
  });
  blocking.get_future().wait();
  std::atomic<bool> ran{false};
  auto h = rt::spawn(rt.executor(), [&]() -> awaitable<void> {
    ran = true;
    co_return;
  });
  h.abort();
  release.set_value();
  EXPECT_TRUE(is_aborted(run(rt, h.join())));
  EXPECT_FALSE(ran);
}

TEST(Spawn, ConcurrentAbortsFromManyThreads) {
  rt::Runtime rt(4);
  auto h = rt::spawn(rt.executor(), sleep_forever);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([h] {
      for (int j = 0; j < 100; ++j) h.abort();
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(is_aborted(run(rt, h.join())));
}

TEST(Spawn, ATaskThatCatchesTheAbortIsNotStoppedButItsNextWaitThrowsToo) {
  rt::Runtime rt(2);
  auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
  std::atomic<int> aborted_waits{0};
  auto h = rt::spawn(rt.executor(), [&, parked = parked_tx]() -> awaitable<void> {
    try {
      parked.send(1);
      co_await sleep_forever();
    } catch (const boost::system::system_error&) {
      ++aborted_waits;
    }
    try {
      co_await rt_test::yield();
    } catch (const boost::system::system_error&) {
      ++aborted_waits;
    }
  });
  ASSERT_EQ(run(rt, parked_rx.recv()), 1);
  h.abort();
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_EQ(aborted_waits, 2);
}

TEST(Spawn, JoinCanBeCancelledWithoutTouchingTheTask) {
  rt::Runtime rt(2);
  auto h = rt::spawn(rt.executor(), sleep_forever);
  rt::CancelToken stop;
  stop.cancel();
  auto r = run(rt, [](rt::AbortHandle h, rt::CancelToken stop) -> awaitable<std::size_t> {
    auto v = co_await (h.join() || stop.cancelled());
    co_return v.index();
  }(h, stop));
  EXPECT_EQ(r, 1u);
  EXPECT_FALSE(h.is_finished());
  EXPECT_FALSE(h.wait_for(1ms));
  h.abort();
  EXPECT_TRUE(h.wait_for(rt_test::kHangLimit));
  EXPECT_TRUE(is_aborted(h.wait()));
}

// A task's `||` branches share its strand, so they never run at the same time even on a
// multi-threaded runtime. Cancellation between them relies on that.
TEST(Spawn, BranchesOfATaskNeverRunConcurrently) {
  rt::Runtime rt(4);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto branch = [&]() -> awaitable<void> {
    for (int i = 0; i < 500; ++i) {
      if (inside.fetch_add(1) != 0) ++overlaps;
      for (int spin = 0; spin < 50; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      inside.fetch_sub(1);
      co_await rt_test::yield();
    }
  };
  auto h = rt::spawn(rt.executor(), [&]() -> awaitable<void> { co_await (branch() && branch()); });
  EXPECT_EQ(run(rt, h.join()), nullptr);
  EXPECT_EQ(overlaps, 0);
}

// Spawning with a task's own executor must not serialise the child with its parent: the
// child resumes after a suspension while the parent still occupies its own strand.
TEST(Spawn, AChildSpawnedFromATaskRunsAlongsideIt) {
  rt::Runtime rt(2);
  std::mutex m;
  std::condition_variable cv;
  bool child_ran = false;
  auto parent = rt::spawn(rt.executor(), [&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    rt::spawn(ex, [&]() -> awaitable<void> {
      co_await rt_test::yield();
      std::lock_guard lock(m);
      child_ran = true;
      cv.notify_all();
    });
    // Block (not suspend) the parent's strand until the child has run.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, rt_test::kHangLimit, [&] { return child_ran; }));
  });
  EXPECT_EQ(run(rt, parent.join()), nullptr);
}

// spawn() from a worker must not run the child inside the call, where the caller may hold
// locks the child needs. With one worker the child can only have run by then if it ran
// inline.
TEST(Spawn, NeverRunsTheTaskInsideSpawn) {
  rt::Runtime rt(1);
  auto check = []() -> awaitable<bool> {
    std::atomic<bool> started{false};
    // Not in the same expression as a co_await: g++ 12 destroys such lambda temporaries twice.
    auto ex = co_await boost::asio::this_coro::executor;
    auto h = rt::spawn(ex, [&started]() -> awaitable<void> {
      started = true;
      co_return;
    });
    bool started_inside = started;
    co_await h.join();
    co_return !started_inside && started;
  };
  EXPECT_TRUE(run(rt, check()));
}

// Start::after_caller: the task starts on the spawning worker, after the handler that
// spawned it returned, never inside spawn(). With four workers idle, a start that went
// through the shared queue would be taken by some other worker in most of the rounds.
TEST(Spawn, AStartAfterTheCallerRunsOnItsThreadOnceItsHandlerReturns) {
  rt::Runtime rt(4);
  constexpr int kRounds = 200;
  int elsewhere = 0;
  int inside = 0;
  int before_return = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::promise<std::thread::id> spawner;
    std::promise<std::thread::id> task;
    std::atomic<bool> returned{false};
    std::atomic<bool> started{false};
    rt::AbortHandle h;
    boost::asio::post(rt.executor(), [&] {
      h = rt::spawn(
          rt.executor(),
          [&]() -> awaitable<void> {
            started = true;
            if (!returned.load()) ++before_return;
            task.set_value(std::this_thread::get_id());
            co_return;
          },
          rt::Start::after_caller);
      if (started.load()) ++inside;
      // A handler that goes on a little after spawning: the task waits for it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      returned = true;
      spawner.set_value(std::this_thread::get_id());
    });
    auto spawned_on = spawner.get_future().get();
    auto ran_on = task.get_future();
    ASSERT_EQ(ran_on.wait_for(rt_test::kHangLimit), std::future_status::ready);
    if (ran_on.get() != spawned_on) ++elsewhere;
    EXPECT_EQ(h.wait(), nullptr);
  }
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(before_return, 0);
  EXPECT_EQ(elsewhere, 0);
}

// A deferred start still honours abort() before it: the body never runs.
TEST(Spawn, AbortBeforeADeferredStartSkipsItsBody) {
  rt::Runtime rt(2);
  std::atomic<bool> ran{false};
  std::promise<rt::AbortHandle> spawned;
  boost::asio::post(rt.executor(), [&] {
    auto h = rt::spawn(
        rt.executor(),
        [&]() -> awaitable<void> {
          ran = true;
          co_return;
        },
        rt::Start::after_caller);
    h.abort();
    spawned.set_value(h);
  });
  auto h = spawned.get_future().get();
  EXPECT_TRUE(is_aborted(run(rt, h.join())));
  EXPECT_FALSE(ran);
}

// A deferred start that never ran because the runtime stopped and went first: the task
// counts as aborted and its frame (holding `witness`) is freed with the runtime.
TEST(Spawn, ADeferredStartDroppedWithTheRuntimeCountsAsAborted) {
  rt::AbortHandle h;
  auto witness = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    rt::Runtime rt(1);
    std::promise<void> spawned;
    std::promise<void> stopped;
    boost::asio::post(rt.executor(), [&, gate = stopped.get_future()]() mutable {
      h = rt::spawn(
          rt.executor(),
          [&ran, witness]() -> awaitable<void> {
            ran = true;
            co_return;
          },
          rt::Start::after_caller);
      spawned.set_value();
      // The handler returns only once the context is stopped, so the start never runs.
      (void)gate.wait_for(rt_test::kHangLimit);
    });
    spawned.get_future().wait();
    rt.io_context().stop();
    stopped.set_value();
  }
  EXPECT_FALSE(ran);
  // Not a wait: a start that never ended would block it for good.
  ASSERT_TRUE(h.is_finished());
  EXPECT_TRUE(is_aborted(h.outcome()));
  EXPECT_EQ(witness.use_count(), 1);
}

TEST(Spawn, ManyTasksAllRunToTheEnd) {
  rt::Runtime rt(4);
  constexpr int kTasks = 2000;
  std::atomic<int> done{0};
  std::vector<rt::AbortHandle> handles;
  for (int i = 0; i < kTasks; ++i)
    handles.push_back(rt::spawn(rt.executor(), [&]() -> awaitable<void> {
      co_await rt_test::yield();
      ++done;
    }));
  auto join_all = [](std::vector<rt::AbortHandle>& hs) -> awaitable<int> {
    int failures = 0;
    for (auto& h : hs)
      if (co_await h.join()) ++failures;
    co_return failures;
  };
  EXPECT_EQ(run(rt, join_all(handles)), 0);
  EXPECT_EQ(done, kTasks);
}

// A handle may outlive the runtime: the task counts as aborted, and the handle holds
// nothing of the dead runtime (ASan checks the latter when it goes). The task waits in a
// co_spawn on another strand, whose cancellation hook keeps that strand.
TEST(Spawn, AHandleOutlivesTheRuntime) {
  rt::AbortHandle h;
  auto witness = std::make_shared<int>(0);
  auto [tx, rx] = rt::unbounded_channel<int>();
  {
    rt::Runtime rt(2);
    auto [parked_tx, parked_rx] = rt::unbounded_channel<int>();
    h = rt::spawn(rt.executor(), [witness, &rx, &rt, parked = parked_tx]() -> awaitable<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 24h);
      auto inner = [](boost::asio::steady_timer& t, rt::Receiver<int>& rx) -> awaitable<void> {
        co_await (t.async_wait(use_awaitable) || rx.recv());
      };
      auto waiting = boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), inner(t, rx), use_awaitable);
      parked.send(1);
      co_await std::move(waiting);
    });
    ASSERT_EQ(run(rt, parked_rx.recv()), 1);
    EXPECT_FALSE(h.is_finished());
  }
  EXPECT_TRUE(h.is_finished());
  EXPECT_TRUE(is_aborted(h.wait()));
  EXPECT_EQ(witness.use_count(), 1);
  h.abort();
  EXPECT_TRUE(tx.send(1));
}

TEST(Spawn, AnEmptyHandleActsFinished) {
  rt::AbortHandle h;
  h.abort();
  EXPECT_TRUE(h.is_finished());
  EXPECT_EQ(h.wait(), nullptr);
  rt::Runtime rt(1);
  EXPECT_EQ(run(rt, h.join()), nullptr);
}

}  // namespace
