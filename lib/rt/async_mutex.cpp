#include "rt/async_mutex.hpp"

#include <optional>
#include <tuple>

#include "rt/detail/wait_queue.hpp"

namespace rt {

// Invariant: waiters is non-empty only while locked. Unlocking with waiters hands the lock
// straight to the oldest one, so `locked` never drops in between and nobody can overtake.
struct AsyncMutex::State : detail::WaitCore<Guard> {
  bool locked = false;
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() = default;

void AsyncMutex::Guard::unlock() noexcept {
  std::shared_ptr<State> s = std::move(state_);
  if (!s) return;
  State::Node next;
  {
    std::lock_guard lock(s->mutex);
    next = s->waiters.pop();
    if (!next) s->locked = false;
  }
  // The guard travels with the wake-up: if that is dropped unrun, it unlocks again.
  if (next) next->complete({}, Guard(std::move(s)));
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return Guard();
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { return lock_state(state_); }

// Works on the shared state, not on `this`, so a waiter never touches the mutex object.
boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_state(std::shared_ptr<State> state) {
  Guard fast;
  {
    std::lock_guard lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      fast = Guard(state);
    }
  }
  if (fast) co_return fast;
  // Named before it is awaited (the awaiting rule in rt/runtime.hpp).
  auto acquired = State::wait(std::weak_ptr<State>(state), [state](State& s) -> std::optional<std::tuple<Guard>> {
    if (s.locked) return std::nullopt;
    s.locked = true;
    return std::tuple<Guard>(Guard(state));
  });
  Guard g = co_await std::move(acquired);
  co_return g;
}

}  // namespace rt
