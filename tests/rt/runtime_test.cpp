#include "rt/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "rt/async_mutex.hpp"
#include "rt/awaited_answers.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using rt_test::run;
using namespace std::chrono_literals;

struct Boom : std::runtime_error {
  explicit Boom(int code) : std::runtime_error("boom"), code(code) {}
  int code;
};

TEST(Runtime, BlockOnReturnsTheResult) {
  rt::Runtime rt(2);
  EXPECT_EQ(rt.block_on([]() -> awaitable<std::string> { co_return "done"; }()), "done");

  int touched = 0;
  rt.block_on([](int& t) -> awaitable<void> {
    t = 1;
    co_return;
  }(touched));
  EXPECT_EQ(touched, 1);

  auto p = rt.block_on([]() -> awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(3); }());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 3);
}

TEST(Runtime, BlockOnRethrowsWithTheOriginalType) {
  rt::Runtime rt(2);
  try {
    rt.block_on([]() -> awaitable<int> {
      throw Boom(42);
      co_return 0;
    }());
    FAIL() << "no exception";
  } catch (const Boom& e) {
    EXPECT_EQ(e.code, 42);
  }
}

TEST(Runtime, BlockOnRunsTheTaskOnAWorker) {
  rt::Runtime rt(2);
  EXPECT_FALSE(rt.in_worker_thread());
  EXPECT_TRUE(rt.block_on([](rt::Runtime& r) -> awaitable<bool> { co_return r.in_worker_thread(); }(rt)));
}

TEST(Runtime, BlockOnAndShutdownRefuseToRunOnAWorker) {
  rt::Runtime rt(2);
  auto refused = [](rt::Runtime& r) -> awaitable<std::pair<bool, bool>> {
    bool block_on_refused = false, shutdown_refused = false;
    try {
      r.block_on([]() -> awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      block_on_refused = true;
    }
    try {
      r.shutdown();
    } catch (const std::logic_error&) {
      shutdown_refused = true;
    }
    co_return std::pair{block_on_refused, shutdown_refused};
  };
  auto [b, s] = run(rt, refused(rt));
  EXPECT_TRUE(b);
  EXPECT_TRUE(s);
  // The refused shutdown left the runtime working.
  EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 1; }()), 1);
}

// N handlers that each wait for all N to have started can only finish with N workers.
class WorkerCount : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WorkerCount, ThatManyHandlersRunAtOnce) {
  const std::size_t n = GetParam();
  rt::Runtime rt(n);
  std::mutex m;
  std::condition_variable cv;
  std::size_t arrived = 0, met = 0, done = 0;
  for (std::size_t i = 0; i < n; ++i)
    boost::asio::post(rt.executor(), [&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, rt_test::kHangLimit, [&] { return arrived == n; })) ++met;
      ++done;
      cv.notify_all();
    });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, rt_test::kHangLimit, [&] { return done == n; }));
  EXPECT_EQ(met, n);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerCount, ::testing::Values(1, 2, 4, 8));

// The processor time this thread has taken so far.
std::chrono::nanoseconds cpu_of_this_thread() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct SpinCase {
  const char* name;
  std::chrono::milliseconds spin;
  bool answer_awaited;
  std::chrono::milliseconds gap;  // between handlers posted from outside
  bool worker_sleeps;
};

class AnswerSpin : public ::testing::TestWithParam<SpinCase> {};

// Handlers posted a little apart find the worker still polling only while an answer is
// awaited and the gap is within the spin. Told by the worker's processor time between the
// handlers: a polling worker takes about all of it, a sleeping one next to none. (Its count
// of sleeps would not tell: a wait on the queue's lock is one too, and a loaded machine
// makes many of those.)
TEST_P(AnswerSpin, TheWorkerSleepsBetweenHandlersUnlessItIsSpinningForAnAnswer) {
  const SpinCase c = GetParam();
  rt::Runtime rt(1, 1, c.spin);
  std::optional<rt::AwaitedAnswers::Scope> awaiting;
  if (c.answer_awaited) awaiting.emplace(rt::AwaitedAnswers::of(rt.executor()));

  // The first few are not counted: a new thread's first allocations and faults.
  constexpr int kWarmUp = 5;
  constexpr int kPosted = kWarmUp + 20;
  std::vector<std::chrono::nanoseconds> cpu(kPosted);
  std::vector<std::chrono::steady_clock::time_point> at(kPosted);
  std::promise<void> all_ran;
  for (int i = 0; i < kPosted; ++i) {
    if (i > 0) std::this_thread::sleep_for(c.gap);
    boost::asio::post(rt.executor(), [&, i] {
      cpu[i] = cpu_of_this_thread();
      at[i] = std::chrono::steady_clock::now();
      if (i == kPosted - 1) all_ran.set_value();
    });
  }
  ASSERT_EQ(all_ran.get_future().wait_for(rt_test::kHangLimit), std::future_status::ready);
  awaiting.reset();
  const double busy = std::chrono::duration<double>(cpu.back() - cpu[kWarmUp]).count() /
                      std::chrono::duration<double>(at.back() - at[kWarmUp]).count();
  if (c.worker_sleeps)
    EXPECT_LT(busy, 0.1);
  else
    EXPECT_GT(busy, 0.3);  // preempted for part of it when the machine is loaded
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerSpin,
    ::testing::Values(SpinCase{"while_an_answer_is_awaited", 1000ms, true, 1ms, false},
                      SpinCase{"not_when_nothing_is_awaited", 1000ms, false, 1ms, true},
                      SpinCase{"not_once_the_spin_has_run_out", 1ms, true, 20ms, true},
                      SpinCase{"not_without_a_spin", 0ms, true, 1ms, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Runtime, ZeroThreadsMeansOne) {
  rt::Runtime rt(0, 0);
  auto task = [](rt::Runtime& r) -> awaitable<int> {
    auto five = [] { return 5; };
    co_return co_await r.run_blocking(five);
  };
  EXPECT_EQ(run(rt, task(rt)), 5);
}

TEST(Runtime, RunBlockingRunsOffTheWorkersAndResumesOnTheRuntime) {
  rt::Runtime rt(2, 2);
  auto task = [](rt::Runtime& r) -> awaitable<std::pair<bool, bool>> {
    auto probe = [&r] { return r.in_worker_thread(); };
    bool inside_on_worker = co_await r.run_blocking(probe);
    co_return std::pair{inside_on_worker, r.in_worker_thread()};
  };
  auto [inside, after] = run(rt, task(rt));
  EXPECT_FALSE(inside);
  EXPECT_TRUE(after);
}

// With a single worker, a blocking job that waits for a task can only finish if the job
// does not occupy that worker. The task starts waiting before the job runs.
TEST(Runtime, RunBlockingLeavesTheWorkersFree) {
  rt::Runtime rt(1, 1);
  auto [started_tx, started_rx] = rt::unbounded_channel<int>();
  auto released = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = released->get_future().share();
  rt::spawn(rt.executor(), [released, rx = std::move(started_rx)]() mutable -> awaitable<void> {
    co_await rx.recv();
    released->set_value();
  });
  auto task = [](rt::Runtime& r, rt::Sender<int> started, std::shared_future<void> gate) -> awaitable<bool> {
    auto job = [started, gate] {
      started.send(1);
      return gate.wait_for(rt_test::kHangLimit) == std::future_status::ready;
    };
    co_return co_await r.run_blocking(std::move(job));
  };
  EXPECT_TRUE(run(rt, task(rt, started_tx, gate)));
}

TEST(Runtime, RunBlockingPropagatesExceptionsAndMovesResults) {
  rt::Runtime rt(2, 2);
  auto task = [](rt::Runtime& r) -> awaitable<void> {
    bool caught = false;
    try {
      auto fail = []() -> int { throw Boom(7); };
      co_await r.run_blocking(fail);
    } catch (const Boom& e) {
      caught = e.code == 7;
    }
    EXPECT_TRUE(caught);

    // A move-only job returning a move-only value.
    auto owned = std::make_unique<int>(9);
    auto give_back = [p = std::move(owned)]() mutable { return std::move(p); };
    std::unique_ptr<int> back = co_await r.run_blocking(std::move(give_back));
    EXPECT_TRUE(back && *back == 9);

    int side = 0;
    auto set_side = [&side] { side = 1; };
    co_await r.run_blocking(set_side);
    EXPECT_EQ(side, 1);
  };
  run(rt, task(rt));
}

TEST(Runtime, ShutdownIsIdempotentAndLaterBlockOnIsRefused) {
  rt::Runtime rt(2, 2);
  EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 1; }()), 1);
  rt.shutdown();
  rt.shutdown();
  EXPECT_THROW(rt.block_on([]() -> awaitable<void> { co_return; }()), std::logic_error);
}

TEST(Runtime, ConcurrentShutdownsAllReturn) {
  rt::Runtime rt(4, 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { rt.shutdown(); });
  for (auto& t : threads) t.join();
  EXPECT_THROW(rt.block_on([]() -> awaitable<void> { co_return; }()), std::logic_error);
}

TEST(Runtime, AHandlerThatThrowsDoesNotTakeAWorkerDown) {
  rt::Runtime rt(1);
  std::promise<void> thrown;
  boost::asio::post(rt.executor(), [&] {
    thrown.set_value();
    throw Boom(1);
  });
  thrown.get_future().wait();
  EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 2; }()), 2);
  EXPECT_EQ(rt.handler_failures(), 1u);
}

// Destroying the runtime must free every suspended coroutine, whatever it waits on, even
// when the primitive it waits on outlives the runtime.
TEST(Runtime, DestructionFreesCoroutinesSuspendedOnAnyWait) {
  auto [tx, rx] = rt::unbounded_channel<int>();
  rt::AsyncMutex mutex;
  rt::AsyncMutex::Guard held = mutex.try_lock();
  rt::CancelToken token;
  auto witness = std::make_shared<int>(0);
  std::atomic<int> started{0};
  rt::AbortHandle sleeper;
  {
    rt::Runtime rt(2, 1);
    sleeper = rt::spawn(rt.executor(), [witness, &started]() -> awaitable<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 24h);
      ++started;
      co_await t.async_wait(use_awaitable);
    });
    rt::spawn(rt.executor(), [witness, &started, &rx]() -> awaitable<void> {
      ++started;
      co_await rx.recv();
    });
    rt::spawn(rt.executor(), [witness, &started, &mutex]() -> awaitable<void> {
      ++started;
      auto g = co_await mutex.lock();
    });
    rt::spawn(rt.executor(), [witness, &started, token]() -> awaitable<void> {
      ++started;
      co_await token.cancelled();
    });
    rt::spawn(rt.executor(), [witness, &started, sleeper]() -> awaitable<void> {
      ++started;
      co_await sleeper.join();
    });
    // Each task bumps `started` in the same step as it parks, and shutdown lets a running
    // step finish, so once all five counted they are all parked when the runtime goes.
    for (int i = 0; i < 10'000'000 && started < 5; ++i) std::this_thread::yield();
    ASSERT_EQ(started, 5);
    EXPECT_GT(witness.use_count(), 1);
  }
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_TRUE(sleeper.is_finished());
  // The primitives the tasks waited on still work without a runtime.
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(*rx.try_recv(), 1);
  held.unlock();
  EXPECT_TRUE(mutex.try_lock());
  token.cancel();
}

}  // namespace
