#pragma once
// The read deadline of one plain client connection, kept without a timer operation per
// read. A timer raced with each read must be cancelled when the read ends in time, and a
// cancelled timer completes through the scheduler's shared queue: another thread is woken
// for it, and the reading coroutine goes on there, once per read. Here one timer is armed
// lazily instead: when it runs out before the deadline of the read in progress it waits
// on for that deadline, when it finds that deadline passed it cancels the socket's
// operations, and when no read is in progress it stops until the next read arms it.
//
// A read is started under the same lock the timer's handler takes, so a cancel always
// meets the read it was meant for: it can neither come between a read's start and the
// socket's operation, nor land on the next read. One read at a time; any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/deadline.hpp"

namespace http::detail {

class ReadDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  ReadDeadline(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket& socket);
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;
  // The socket is not touched after this.
  ~ReadDeadline();

  // Reads some bytes into `into`, or fails with asio::error::timed_out once `deadline`
  // passed first. The awaiting coroutine's cancellation ends the read with
  // operation_aborted, thrown, as with detail::before.
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer into, Clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace http::detail
