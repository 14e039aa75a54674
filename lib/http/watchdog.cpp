#include "http/watchdog.hpp"

namespace http::detail {

namespace asio = boost::asio;

struct Watchdog::State : std::enable_shared_from_this<State> {
  State(const asio::any_io_executor& executor, asio::ip::tcp::socket& s) : timer(executor), socket(&s) {}

  // All guarded by `mutex`, the timer's calls too.
  std::mutex mutex;
  asio::steady_timer timer;
  asio::ip::tcp::socket* socket;  // null once the watchdog has gone
  Clock::time_point deadline = Clock::time_point::max();  // of the wait in progress
  bool expired = false;
  bool armed = false;
  Clock::time_point armed_for{};

  void arm_locked(Clock::time_point at) {
    timer.expires_at(at);
    armed = true;
    armed_for = at;
    timer.async_wait([self = shared_from_this(), at](boost::system::error_code ec) { self->fired(ec, at); });
  }

  void fired(boost::system::error_code ec, Clock::time_point at) {
    std::lock_guard lock(mutex);
    // Re-armed for an earlier deadline, or the watchdog went: a newer wait is in charge.
    if (ec == asio::error::operation_aborted || !socket) return;
    if (!armed || armed_for != at) return;
    armed = false;
    if (deadline == Clock::time_point::max()) return;  // no wait in progress
    if (Clock::now() >= deadline) {
      expired = true;
      boost::system::error_code ignored;
      socket->cancel(ignored);
      return;
    }
    arm_locked(deadline);
  }
};

Watchdog::Watchdog(const asio::any_io_executor& executor, asio::ip::tcp::socket& socket)
    : socket_(socket), state_(std::make_shared<State>(executor, socket)) {}

Watchdog::~Watchdog() {
  std::lock_guard lock(state_->mutex);
  state_->socket = nullptr;
  state_->deadline = Clock::time_point::max();
  if (state_->armed) state_->timer.cancel();
  state_->armed = false;
}

void Watchdog::begin(Clock::time_point deadline, void (*start)(void*), void* context) {
  std::lock_guard lock(state_->mutex);
  state_->deadline = deadline;
  state_->expired = false;
  // A timer set for later than this deadline is brought forward; one set for earlier fires
  // first and re-arms itself for it.
  if (!state_->armed || deadline < state_->armed_for) state_->arm_locked(deadline);
  // Started before the lock is let go, so the timer's cancel comes after it. Starting
  // never completes the read inline: its handler is queued.
  start(context);
}

bool Watchdog::end() {
  std::lock_guard lock(state_->mutex);
  state_->deadline = Clock::time_point::max();
  return std::exchange(state_->expired, false);
}

}  // namespace http::detail
