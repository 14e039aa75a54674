#pragma once
// Running one task on a single-threaded io_context, with a hang turned into a failure.

#include <chrono>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace mcpkit_testing {

// Only turns a hang into a failure; nothing asserts on durations.
inline constexpr auto kHangLimit = std::chrono::seconds(30);

template <class T>
boost::asio::awaitable<T> within_limit(boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kHangLimit);
  auto r = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("gave up waiting: the test would have hung");
  if constexpr (!std::is_void_v<T>) co_return std::get<0>(std::move(r));
}

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(io, within_limit(std::move(task)), boost::asio::use_future);
  io.restart();
  io.run();
  return done.get();
}

}  // namespace mcpkit_testing
