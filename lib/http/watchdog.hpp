#pragma once
// Deadlines for the waits of one socket without a timer operation per wait. A timer per
// wait must be cancelled when the wait ends in time, and a cancelled timer completes
// through the scheduler's shared queue: another thread is woken for it, and the waiting
// coroutine goes on there. The watchdog keeps one timer per socket instead, armed lazily:
// when it fires before the deadline of the wait in progress it re-arms for that deadline,
// when it finds the deadline passed it cancels the socket's operations, and when no wait
// is in progress it stops. A wait that ends in time touches no timer at all.
//
// begin() and end() bracket one wait at a time; they may be called from any thread, and
// the timer's handler takes the same lock.

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace http::detail {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket& socket);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

  // A wait starts that must end by `deadline`: past it the socket's operations are cancelled.
  void begin(Clock::time_point deadline);
  // The wait has ended; true when the deadline cut it.
  bool end();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace http::detail
