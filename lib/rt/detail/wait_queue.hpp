#pragma once
// Parking for coroutines waiting on an rt primitive (channel, mutex, token, task).
//
// A primitive's shared state derives from WaitCore and guards its own fields with
// WaitCore::mutex. A wake-up is posted to the waiter's executor and never runs under that
// mutex, so any thread may wake a waiter; only a waker that asks for it (complete_here) may
// have the waiter run inside its own call. A wait whose asio cancellation slot is emitted is
// unlinked and completes with operation_aborted; asio emits a slot only from the waiter's
// own executor (a strand), so emission never races with the wait starting.
//
// Every parked wait is also known to a WaitRegistry service of its executor's execution
// context. When that context is destroyed (the Runtime goes), the registry drops the
// parked handlers unrun, the way asio drops the pending operations of its own I/O objects,
// so a primitive that outlives the runtime keeps no handler whose executor is gone. Waking
// a coroutine from another thread while its runtime is being destroyed is not supported,
// as with any asio handler.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace rt::detail {

class WaitRegistry;

// What the registry knows of a parked wait.
class Parked {
 public:
  virtual ~Parked() = default;
  // The context is going away: unpark and destroy the handler without running it.
  virtual void abandon() = 0;

 protected:
  void unregister() noexcept;

 private:
  friend class WaitRegistry;
  std::atomic<WaitRegistry*> registry_{nullptr};  // set while registered
  std::list<std::weak_ptr<Parked>>::iterator registry_pos_{};
};

class WaitRegistry final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit WaitRegistry(boost::asio::execution_context& ctx) : service(ctx) {}

  // False once the context is shutting down.
  bool add(const std::shared_ptr<Parked>& p) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    p->registry_pos_ = parked_.insert(parked_.end(), p);
    p->registry_.store(this);
    return true;
  }

  void erase(Parked& p) noexcept {
    std::lock_guard lock(mutex_);
    if (p.registry_.load() != this) return;  // shutdown took it already
    parked_.erase(p.registry_pos_);
    p.registry_.store(nullptr);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Parked>> parked;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (auto& weak : parked_) {
        if (auto p = weak.lock()) parked.push_back(std::move(p));
      }
      for (auto& p : parked) p->registry_.store(nullptr);
      parked_.clear();
    }
    for (auto& p : parked) p->abandon();
  }

  std::mutex mutex_;
  std::list<std::weak_ptr<Parked>> parked_;
  bool shut_down_ = false;
};

inline void Parked::unregister() noexcept {
  if (WaitRegistry* r = registry_.load()) r->erase(*this);
}

template <class... Args>
class WaitQueue;
template <class... Args>
struct WaitCore;

// A parked completion handler of signature void(error_code, Args...).
template <class... Args>
class Waiter : public Parked {
 public:
  // Hands the result to the handler's executor. Called at most once, with no lock held,
  // by whoever unlinked the waiter from its queue (or found it never linked).
  virtual void complete(boost::system::error_code ec, Args... args) = 0;
  // Like complete(), but through asio::dispatch: when called on a worker thread of the
  // handler's context and its strand is free, the handler runs inside this call. This
  // spares a trip through the queue and the wake-up of another thread, for wakers that
  // hold no lock and may have the waiter's code run in their own stack.
  virtual void complete_here(boost::system::error_code ec, Args... args) = 0;

 private:
  friend class WaitQueue<Args...>;
  typename std::list<std::shared_ptr<Waiter>>::iterator pos_{};
  bool linked_ = false;
};

template <class Handler, class... Args>
class HandlerWaiter final : public Waiter<Args...> {
 public:
  HandlerWaiter(Handler handler, std::weak_ptr<WaitCore<Args...>> core)
      : work_(std::in_place, boost::asio::make_work_guard(handler)),
        handler_(std::in_place, std::move(handler)),
        core_(std::move(core)) {}

  ~HandlerWaiter() override { this->unregister(); }

  boost::asio::execution_context& context() const {
    return boost::asio::query(work_->get_executor(), boost::asio::execution::context);
  }

  void complete(boost::system::error_code ec, Args... args) override {
    this->unregister();
    if (!handler_) return;
    boost::asio::post(work_->get_executor(),
                      [h = std::move(*handler_), ec, ... a = std::move(args)]() mutable {
                        std::move(h)(ec, std::move(a)...);
                      });
    handler_.reset();
    work_.reset();
  }

  void complete_here(boost::system::error_code ec, Args... args) override {
    this->unregister();
    if (!handler_) return;
    // Taken out first: the handler may run inside dispatch() and wait again at once.
    auto work = std::move(*work_);
    work_.reset();
    Handler h = std::move(*handler_);
    handler_.reset();
    boost::asio::dispatch(work.get_executor(), [h = std::move(h), ec, ... a = std::move(args)]() mutable {
      std::move(h)(ec, std::move(a)...);
    });
  }

  void abandon() override {
    auto core = core_.lock();
    if (!core) return;  // the state went first and failed its waiters
    {
      std::lock_guard lock(core->mutex);
      if (!core->waiters.remove(*this)) return;  // being completed by someone else
    }
    handler_.reset();
    work_.reset();
  }

 private:
  // A parked wait counts as outstanding work of the waiter's executor, like any asio op.
  std::optional<boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>> work_;
  std::optional<Handler> handler_;
  std::weak_ptr<WaitCore<Args...>> core_;
};

// FIFO of parked waiters with O(1) removal. Callers hold the owning WaitCore::mutex.
template <class... Args>
class WaitQueue {
 public:
  using Node = std::shared_ptr<Waiter<Args...>>;

  bool empty() const noexcept { return list_.empty(); }

  void push(Node node) {
    Waiter<Args...>* w = node.get();
    w->pos_ = list_.insert(list_.end(), std::move(node));
    w->linked_ = true;
  }

  // The oldest waiter, or null.
  Node pop() {
    if (list_.empty()) return nullptr;
    Node n = std::move(list_.front());
    list_.pop_front();
    n->linked_ = false;
    return n;
  }

  // False when the waiter was already woken or removed.
  bool remove(Waiter<Args...>& w) {
    if (!w.linked_) return false;
    w.linked_ = false;
    list_.erase(w.pos_);
    return true;
  }

  std::list<Node> take_all() {
    for (auto& n : list_) n->linked_ = false;
    return std::exchange(list_, {});
  }

 private:
  std::list<Node> list_;
};

// Installed in a waiting operation's cancellation slot. Holds only weak references: the
// slot may keep it after the wait ended, and it must not keep the state alive.
template <class... Args>
class CancelWaiter {
 public:
  CancelWaiter(std::weak_ptr<WaitCore<Args...>> core, std::weak_ptr<Waiter<Args...>> waiter)
      : core_(std::move(core)), waiter_(std::move(waiter)) {}

  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    // Unparking has no side effect, so every kind of cancellation is honoured.
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none)
      return;
    auto core = core_.lock();
    auto waiter = waiter_.lock();
    if (!core || !waiter) return;
    {
      std::lock_guard lock(core->mutex);
      if (!core->waiters.remove(*waiter)) return;  // a wake-up won the race
    }
    waiter->complete(boost::asio::error::operation_aborted, Args{}...);
  }

 private:
  std::weak_ptr<WaitCore<Args...>> core_;
  std::weak_ptr<Waiter<Args...>> waiter_;
};

template <class... Args>
struct WaitCore {
  using Node = typename WaitQueue<Args...>::Node;

  std::mutex mutex;
  WaitQueue<Args...> waiters;

  WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;

  // Waiters still parked when the state goes can never be woken: fail them.
  ~WaitCore() {
    for (auto& w : waiters.take_all()) w->complete(boost::asio::error::operation_aborted, Args{}...);
  }

  // Waits until `ready(state)`, evaluated under state.mutex, yields a payload
  // (std::optional<std::tuple<Args...>>); a ready payload still completes through the
  // executor. Completes with operation_aborted when the state is already gone or the wait
  // is cancelled. Returns awaitable<void> without Args, awaitable<A> with one.
  template <class State, class Ready>
  static auto wait(std::weak_ptr<State> state, Ready ready) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code, Args...)>(
        Initiate{}, boost::asio::use_awaitable, std::move(state), std::move(ready));
  }

 private:
  struct Initiate {
    template <class Handler, class State, class Ready>
    void operator()(Handler&& handler, std::weak_ptr<State> weak, Ready ready) const {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      auto state = weak.lock();
      auto waiter = std::make_shared<HandlerWaiter<std::decay_t<Handler>, Args...>>(
          std::forward<Handler>(handler), std::weak_ptr<WaitCore>(state));
      if (!state || !boost::asio::use_service<WaitRegistry>(waiter->context()).add(waiter)) {
        waiter->complete(boost::asio::error::operation_aborted, Args{}...);
        return;
      }
      // Before the waiter becomes visible to wakers: once it is, the wait may end and the
      // coroutine move on to reuse the slot.
      if (slot.is_connected()) slot.template emplace<CancelWaiter<Args...>>(state, waiter);
      std::optional<std::tuple<Args...>> now;
      {
        std::lock_guard lock(state->mutex);
        now = ready(*state);
        if (!now) state->waiters.push(waiter);
      }
      if (now) std::apply([&](Args&... a) { waiter->complete({}, std::move(a)...); }, *now);
    }
  };
};

}  // namespace rt::detail
