#include "rt/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

TEST(Guarded, HolderThatThrowsPoisonsAndLaterLocksThrow) {
  rt::Guarded<std::vector<int>> g;
  EXPECT_THROW(
      {
        auto lock = g.lock();
        lock->push_back(1);
        throw Boom();
      },
      Boom);
  EXPECT_TRUE(g.is_poisoned());
  EXPECT_THROW(g.lock(), rt::PoisonedLock);
  // Poison is sticky, and a failed lock() leaves the mutex free for the next attempt.
  EXPECT_THROW(g.lock(), rt::PoisonedLock);
}

TEST(Guarded, NormalHolderKeepsValueAndDoesNotPoison) {
  rt::Guarded<std::string> g("a");
  {
    auto lock = g.lock();
    *lock += "b";
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), "ab");
}

TEST(Guarded, ReleasedBeforeTheThrowDoesNotPoison) {
  rt::Guarded<int> g(1);
  EXPECT_THROW(
      {
        auto lock = g.lock();
        *lock = 2;
        lock.release();
        throw Boom();
      },
      Boom);
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 2);
}

// A lock taken while an exception is already unwinding (in a destructor) and released
// normally has not been interrupted by that exception.
TEST(Guarded, LockTakenDuringUnwindingAndReleasedNormallyDoesNotPoison) {
  rt::Guarded<int> g(0);
  struct TouchOnUnwind {
    rt::Guarded<int>& g;
    ~TouchOnUnwind() {
      auto lock = g.lock();
      *lock = 7;
    }
  };
  EXPECT_THROW(
      {
        TouchOnUnwind t{g};
        throw Boom();
      },
      Boom);
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 7);
}

TEST(Guarded, MovedFromLockDoesNotUnlock) {
  rt::Guarded<int> g(0);
  std::atomic<bool> acquired{false};
  auto first = g.lock();
  auto second = std::move(first);
  first.release();  // empty now: must leave the mutex to `second`
  std::thread probe([&] {
    auto lock = g.lock();
    acquired = true;
    *lock += 1;
  });
  // Give the probe ample chance to get in if the mutex had been freed.
  for (int i = 0; i < 10000 && !acquired; ++i) std::this_thread::yield();
  EXPECT_FALSE(acquired);
  *second = 10;
  second.release();
  probe.join();
  EXPECT_EQ(*g.lock(), 11);
}

TEST(Guarded, ExcludesConcurrentHolders) {
  rt::Guarded<long> g(0);
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kIterations; ++i) {
        auto lock = g.lock();
        long v = *lock;
        *lock = v + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*g.lock(), long{kThreads} * kIterations);
}

}  // namespace
