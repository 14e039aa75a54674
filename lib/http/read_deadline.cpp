#include "http/read_deadline.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

struct ReadDeadline::State : std::enable_shared_from_this<ReadDeadline::State> {
  State(const asio::any_io_executor& executor, asio::ip::tcp::socket& s) : timer(executor), socket(&s) {}

  std::mutex mutex;
  asio::steady_timer timer;
  asio::ip::tcp::socket* socket;  // null once the connection goes
  bool armed = false;
  bool reading = false;
  bool expired = false;  // the deadline cancelled the read in progress
  Clock::time_point deadline{};

  // With the lock held.
  void arm(Clock::time_point at) {
    armed = true;
    timer.expires_at(at);
    std::weak_ptr<State> weak = weak_from_this();
    timer.async_wait([weak](error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->ran_out();
    });
  }

  void ran_out() {
    std::lock_guard lock(mutex);
    armed = false;
    if (!reading || socket == nullptr) return;
    if (Clock::now() < deadline) {
      arm(deadline);
      return;
    }
    expired = true;
    error_code ignored;
    socket->cancel(ignored);
  }
};

ReadDeadline::ReadDeadline(const asio::any_io_executor& executor, asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>(executor, socket)) {}

ReadDeadline::~ReadDeadline() {
  std::lock_guard lock(state_->mutex);
  state_->socket = nullptr;
  state_->timer.cancel();
}

asio::awaitable<IoResult> ReadDeadline::read_some(asio::mutable_buffer into, Clock::time_point deadline) {
  std::shared_ptr<State> s = state_;
  auto start = [s, deadline](auto handler, asio::mutable_buffer buffer) {
    std::lock_guard lock(s->mutex);
    s->reading = true;
    s->expired = false;
    s->deadline = deadline;
    // Deadlines only move later on one connection: a timer already armed runs out at or
    // before this one and then waits on. An earlier one re-arms it, which cancels the wait.
    if (!s->armed || s->timer.expiry() > deadline) s->arm(deadline);
    // Started under the lock: the timer's handler cannot cancel between here and the
    // socket's operation. The operation never completes inside this call.
    s->socket->async_read_some(buffer, std::move(handler));
  };
  // Named before it is awaited (the awaiting rule in rt/runtime.hpp).
  auto read = asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&, void(error_code, std::size_t)>(
      std::move(start), asio::as_tuple(asio::use_awaitable), into);
  auto [ec, n] = co_await std::move(read);
  bool expired;
  {
    std::lock_guard lock(s->mutex);
    s->reading = false;
    expired = std::exchange(s->expired, false);
  }
  co_await throw_if_cancelled();
  if (ec == asio::error::operation_aborted) {
    if (!expired) throw_aborted();
    co_return IoResult{asio::error::timed_out, 0};
  }
  // A read that completed as the deadline passed keeps what it read.
  co_return IoResult{ec, n};
}

}  // namespace http::detail
