#pragma once
// Deadlines for the waits of one socket without a timer operation per wait. A timer per
// wait must be cancelled when the wait ends in time, and a cancelled timer completes
// through the scheduler's shared queue: another thread is woken for it, and the waiting
// coroutine goes on there. The watchdog keeps one timer per socket instead, armed lazily:
// when it fires before the deadline of the wait in progress it re-arms for that deadline,
// when it finds the deadline passed it cancels the socket's operations, and when no wait
// is in progress it stops. A wait that ends in time touches no timer at all.
//
// The timer's handler runs on any runtime thread. The wait's deadline is set and its read
// started under the lock that handler takes, so a deadline that passes at once still finds
// the read to cancel: a cancel that came between the two would reach no operation, and the
// read would wait without a bound.
//
// One wait at a time: async_read_some(), then end() once it has completed. For a plain
// socket only: a TLS read is several socket reads, and a cancel that fell between two of
// them would be lost the same way.

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace http::detail {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket& socket);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

  // The socket's async_read_some, cancelled (operation_aborted) if `deadline` passes first.
  template <class Token>
  auto async_read_some(boost::asio::mutable_buffer into, Clock::time_point deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, into, deadline](auto handler) {
          auto start = [&] { socket_.async_read_some(into, std::move(handler)); };
          begin(deadline, [](void* f) { (*static_cast<decltype(start)*>(f))(); }, &start);
        },
        token);
  }

  // The wait has ended; true when the deadline cut it.
  bool end();

  struct State;

 private:
  // Sets the deadline of the wait that `start(context)` starts, both under the lock.
  void begin(Clock::time_point deadline, void (*start)(void*), void* context);

  boost::asio::ip::tcp::socket& socket_;
  std::shared_ptr<State> state_;
};

}  // namespace http::detail
