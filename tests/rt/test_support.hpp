#pragma once
// Helpers shared by the rt tests. Deadlines here only turn a hang into a failure; no test
// asserts on how long anything takes.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace rt_test {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using namespace std::chrono_literals;

inline constexpr auto kHangLimit = 20s;

struct TimedOut : std::runtime_error {
  TimedOut() : std::runtime_error("gave up waiting: the test would have hung") {}
};

template <class T>
awaitable<void> fulfil(awaitable<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

// Runs `task` as a spawned task and waits for its result, rethrowing its exception. Gives
// up (throwing TimedOut) rather than hang, even when the task is stuck in a wait that
// cannot be cancelled.
template <class T>
T run(rt::Runtime& rt, awaitable<T> task) {
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  rt::AbortHandle h = rt::spawn(rt.executor(), fulfil(std::move(task), std::move(promise)));
  if (result.wait_for(kHangLimit) != std::future_status::ready) {
    h.abort();
    throw TimedOut();
  }
  return result.get();
}

// Suspends and resumes through the executor, so other work can interleave.
inline awaitable<void> yield() {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_at(std::chrono::steady_clock::time_point::min());
  co_await t.async_wait(use_awaitable);
}

}  // namespace rt_test
