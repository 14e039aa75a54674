#pragma once
// Running a coroutine on the runtime while the test thread goes on; its result arrives
// through the future.

#include <future>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace testing_support {

template <class T>
std::future<T> in_background(rt::Runtime& rt, boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  rt::spawn(rt.executor(), [promise, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
    promise->set_value(co_await std::move(task));
  });
  return result;
}

}  // namespace testing_support
