#pragma once
// AsyncMutex: a mutex for coroutines, meant to be held across co_await.
//
// lock() suspends the coroutine instead of blocking its thread. Waiters acquire in FIFO
// order, and try_lock() never overtakes a waiter. A lock() cancelled while it waits (abort,
// `||`, any asio cancellation) throws operation_aborted and never acquires afterwards. A
// Guard may be released on any thread; the next waiter resumes on its own executor.
// lock(), try_lock() and Guard may be used concurrently from any thread. The mutex must
// outlive its waiters; an outstanding Guard may outlive it.
//
// AsyncGuarded<T>: a value reachable only through an AsyncMutex lock. Unlike
// rt::Guarded, it does not poison: a coroutine can be torn down while it holds the lock.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace rt {

class AsyncMutex {
  struct State;

 public:
  // Owns the lock until destroyed or unlock()ed; move-only. An empty Guard owns nothing.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const noexcept { return state_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

    // Releases early, handing the lock to the oldest waiter. No-op on an empty guard.
    void unlock() noexcept;

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  boost::asio::awaitable<Guard> lock();
  // An owning guard when the lock was free and nobody waits for it, else an empty one.
  Guard try_lock();
  // A snapshot, for diagnostics.
  bool is_locked() const;

 private:
  static boost::asio::awaitable<Guard> lock_state(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

template <class T>
class AsyncGuarded {
 public:
  // Access to the value while the lock is held; empty after unlock() or when try_lock failed.
  class [[nodiscard]] Lock {
   public:
    Lock() = default;
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    void unlock() noexcept {
      value_ = nullptr;
      guard_.unlock();
    }

   private:
    friend class AsyncGuarded;
    Lock(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncMutex::Guard guard_;
    T* value_ = nullptr;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T value) : value_(std::move(value)) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  // The AsyncGuarded must outlive the wait and every Lock.
  boost::asio::awaitable<Lock> lock() {
    AsyncMutex::Guard g = co_await mutex_.lock();
    co_return Lock(std::move(g), &value_);
  }

  Lock try_lock() {
    AsyncMutex::Guard g = mutex_.try_lock();
    if (!g) return Lock();
    return Lock(std::move(g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace rt
