#pragma once
// CancelToken: a shared "please stop" flag for a tree of work.
//
// Copies share one state; every member may be called concurrently from any thread.
// cancel() is sticky and idempotent. A child() is cancelled with its parent, never the
// other way round, and a child made from a cancelled token starts cancelled. A child keeps
// its ancestors' state alive, so it still follows the root when the tokens in between
// are gone.
// Cancellation is cooperative: nothing is interrupted, holders observe it through
// is_cancelled(), cancelled(), on_cancel() or stop_token().

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <stop_token>

namespace rt {

class CancelToken {
 public:
  // Keeps an on_cancel() callback registered; dropping it unregisters. If the callback is
  // running on another thread at that moment, the destructor waits for it to return.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() = default;

    void reset() noexcept { callback_.reset(); }

   private:
    friend class CancelToken;
    std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
  };

  // A fresh token, not cancelled.
  CancelToken();
  // Copies share the state. There is deliberately no move: a token is never empty.
  CancelToken(const CancelToken&) = default;
  CancelToken& operator=(const CancelToken&) = default;
  ~CancelToken() = default;

  // Cancels this token and every descendant: runs on_cancel() callbacks on the calling
  // thread, then wakes every cancelled() waiter. Later calls do nothing.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // A token cancelled when this one is; cancelling the child leaves this one alone.
  CancelToken child() const;

  // Completes once the token is cancelled (at once, through the executor, if it already
  // is). The wait itself is cancellable through the awaiting operation's cancellation slot
  // (throws operation_aborted), so it can be raced with `||`. It also fails with
  // operation_aborted if every token of this state is dropped while it waits, since then
  // nobody can cancel it any more.
  boost::asio::awaitable<void> cancelled() const;

  // Runs `callback` once, on the thread that cancels (immediately on this thread if the
  // token is already cancelled). Keep it short and non-blocking: it may run on a runtime
  // thread and inside cancel().
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  // For blocking code (e.g. a Runtime::run_blocking job) that polls or registers
  // std::stop_callback.
  std::stop_token stop_token() const noexcept;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace rt
