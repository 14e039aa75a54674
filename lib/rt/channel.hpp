#pragma once
// A multi-producer, single-consumer channel, unbounded or with a capacity for lossy messages.
//
// Sender<T> is copyable; send() may be called concurrently from any thread, never blocks
// and never fails for capacity. Messages from one sender arrive in the order sent.
// offer() is send() for messages that may be lost: on a channel made with a capacity it
// drops the value (and counts it) while that many messages wait, so a producer an outside
// peer drives cannot grow the queue. send() ignores the capacity: it is for the few
// messages whose number their sender bounds and which must not be lost. send_unique() is
// send() for a message that says the same whenever it waits twice: it is not queued while
// an equal one waits, so a peer repeating it cannot grow the queue either.
// Receiver<T> is move-only and belongs to one consumer: recv(), try_recv() and close() must
// not be called concurrently with each other.
//
// The channel closes when the receiver is closed or dropped, when any sender calls close(),
// or when the last sender is dropped. After that send() returns false and drops the value.
// Messages already queued stay receivable, except when the receiver itself is dropped,
// which drops them; recv() yields std::nullopt once closed and drained.
//
// Wake-ups are delivered on the executor of the awaiting coroutine, so the channel holds no
// executor of its own and may outlive any runtime.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "rt/detail/wait_queue.hpp"
#include "rt/result.hpp"

namespace rt {

// How send() resumes a waiting receiver.
enum class Wake {
  post,  // from the receiver's executor's queue
  here,  // inside send() when the receiver's executor allows it
};

enum class TryRecvError {
  empty,   // nothing queued now, but more may come
  closed,  // closed and drained: nothing will ever come
};

namespace detail {

template <class T>
struct ChannelState : WaitCore<> {
  std::deque<T> queue;
  std::uint64_t accepted = 0;  // messages ever queued
  std::size_t capacity = static_cast<std::size_t>(-1);  // for offer()
  std::uint64_t refused = 0;     // offers dropped for capacity
  std::size_t high_water = 0;    // the longest the queue has been
  std::size_t senders = 0;
  bool closed = false;
  bool receiver_alive = true;

  bool finished() const { return closed || senders == 0; }

  // Caller holds the mutex; returns the waiters to wake once it is released.
  std::list<Node> close_locked() {
    closed = true;
    return waiters.take_all();
  }
};

inline void wake(std::list<WaitQueue<>::Node> waiters) {
  for (auto& w : waiters) w->complete({});
}

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // An empty sender: send() returns false.
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      Sender taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the value; false (dropping it) when the channel is closed. With Wake::here, a
  // receiver waiting on a strand that is free may resume inside this call when it is made
  // on a worker thread of that receiver's context (asio::dispatch); only for callers that
  // hold no lock and may have the receiver's code run in their stack. Wake::post always
  // resumes it later, from its executor's queue.
  bool send(T value, Wake wake = Wake::post) const {
    if (!state_) return false;
    typename detail::WaitQueue<>::Node consumer;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || !state_->receiver_alive) return false;
      push_locked(std::move(value));
      consumer = state_->waiters.pop();
    }
    if (consumer) {
      if (wake == Wake::here) consumer->complete_here({});
      else consumer->complete({});
    }
    return true;
  }

  // Queues the value unless the channel's capacity of messages is waiting; false (dropping
  // it) when full or closed. A drop for capacity is counted (Receiver::refused()). `wake` as
  // for send().
  bool offer(T value, Wake wake = Wake::post) const {
    if (!state_) return false;
    typename detail::WaitQueue<>::Node consumer;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || !state_->receiver_alive) return false;
      if (state_->queue.size() >= state_->capacity) {
        ++state_->refused;
        return false;
      }
      push_locked(std::move(value));
      consumer = state_->waiters.pop();
    }
    if (consumer) {
      if (wake == Wake::here) consumer->complete_here({});
      else consumer->complete({});
    }
    return true;
  }

  // Queues the value unless an equal one (operator==) waits; false when one did or the
  // channel is closed. Costs a look at every waiting message: for bounded channels.
  bool send_unique(T value) const {
    if (!state_) return false;
    typename detail::WaitQueue<>::Node consumer;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || !state_->receiver_alive) return false;
      if (std::find(state_->queue.begin(), state_->queue.end(), value) != state_->queue.end()) return false;
      push_locked(std::move(value));
      consumer = state_->waiters.pop();
    }
    if (consumer) consumer->complete({});
    return true;
  }

  // Closes the channel for every sender; the receiver still drains what is queued.
  void close() const {
    if (!state_) return;
    std::list<typename detail::WaitQueue<>::Node> woken;
    {
      std::lock_guard lock(state_->mutex);
      woken = state_->close_locked();
    }
    detail::wake(std::move(woken));
  }

  // True once send() would fail.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed || !state_->receiver_alive;
  }

  void swap(Sender& other) noexcept { state_.swap(other.state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

  // Caller holds the mutex.
  void push_locked(T value) const {
    state_->queue.push_back(std::move(value));
    ++state_->accepted;
    state_->high_water = std::max(state_->high_water, state_->queue.size());
  }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  void detach() {
    if (!state_) return;
    std::list<typename detail::WaitQueue<>::Node> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) woken = state_->waiters.take_all();
    }
    detail::wake(std::move(woken));
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// How many messages a channel has queued so far (those received included), readable
// from any thread without owning the receiver.
template <class T>
class SendCount {
 public:
  explicit SendCount(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::uint64_t value() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The depth and the drops of a channel, readable from any thread without owning the receiver.
template <class T>
class ChannelGauge {
 public:
  explicit ChannelGauge(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  // Offers dropped for capacity so far.
  std::uint64_t refused() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->refused;
  }
  // The most messages that have waited at once.
  std::size_t high_water() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->high_water;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // The next message; std::nullopt once the channel is closed and drained. Cancel-safe: a
  // recv() that ends by cancellation (throwing operation_aborted) never consumes a message,
  // even when a message arrived just before the cancellation did.
  boost::asio::awaitable<std::optional<T>> recv() { return recv_state(state_); }

  SendCount<T> send_count() const { return SendCount<T>(state_); }

  ChannelGauge<T> gauge() const { return ChannelGauge<T>(state_); }
  std::uint64_t refused() const { return gauge().refused(); }
  std::size_t high_water() const { return gauge().high_water(); }
  // Whether a message waits now.
  bool empty() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty();
  }

  // Never waits.
  Result<T, TryRecvError> try_recv() {
    if (!state_) return err(TryRecvError::closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    return err(state_->finished() ? TryRecvError::closed : TryRecvError::empty);
  }

  // Refuses further sends; what is already queued stays receivable.
  void close() {
    if (!state_) return;
    std::list<typename detail::WaitQueue<>::Node> woken;
    {
      std::lock_guard lock(state_->mutex);
      woken = state_->close_locked();
    }
    detail::wake(std::move(woken));
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  using State = detail::ChannelState<T>;

  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static boost::asio::awaitable<std::optional<T>> recv_state(std::shared_ptr<State> state) {
    if (!state) co_return std::nullopt;
    for (;;) {
      std::optional<T> value;
      bool finished = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->queue.empty()) {
          value.emplace(std::move(state->queue.front()));
          state->queue.pop_front();
        } else {
          finished = state->finished();
        }
      }
      if (value || finished) co_return value;

      // Named before it is awaited (the awaiting rule in rt/runtime.hpp).
      auto readable = State::wait(std::weak_ptr<State>(state), [](State& s) -> std::optional<std::tuple<>> {
        if (!s.queue.empty() || s.finished()) return std::tuple<>();
        return std::nullopt;
      });
      co_await std::move(readable);
      // Woken, but cancelled before resuming: leave the message for the next recv().
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (cs.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

  void drop() {
    if (!state_) return;
    std::deque<T> dropped;
    std::list<typename detail::WaitQueue<>::Node> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      woken = state_->close_locked();
    }
    detail::wake(std::move(woken));
    state_.reset();
    // `dropped` goes here, outside the lock: a message's destructor may do anything.
  }

  std::shared_ptr<State> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// offer() drops while `capacity` messages wait; send() still always queues.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace rt
