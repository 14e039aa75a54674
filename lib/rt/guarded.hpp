#pragma once
// Guarded<T>: a value behind a blocking mutex that poisons when a holder throws.
// Once poisoned it stays poisoned: every later lock() throws PoisonedLock, which the
// caller treats as a programming error. Never hold a Guarded lock across a co_await.

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace rt {

class PoisonedLock : public std::logic_error {
 public:
  PoisonedLock() : std::logic_error("lock poisoned: a previous holder failed while holding it") {}
};

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), exceptions_at_entry_(o.exceptions_at_entry_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases early; the lock object is then empty.
    void release() {
      if (!owner_) return;
      // Unwinding past a holder means the value may be half-changed.
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the lock is free. Throws PoisonedLock when a previous holder threw.
  Lock lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw PoisonedLock();
    }
    return Lock(this);
  }

  bool is_poisoned() {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace rt
