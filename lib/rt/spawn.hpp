#pragma once
// spawn(): start a detached coroutine task and get an AbortHandle to it.
//
// Each task runs on its own strand over the given executor, so asio cancellation and
// `||` inside it are race-free even on a multi-threaded runtime. Spawning from inside a
// task with its own executor gives the child a sibling strand, not a nested one. spawn()
// never runs any of the task itself: the task starts later, from the executor's queue, or
// with Start::after_caller on the spawning worker once the handler it runs returns.
//
// A task ends by returning, by throwing (the exception is kept as its outcome; it never
// reaches the runtime) or by being aborted. Dropping every handle does not stop it.
//
// AbortHandle is copyable and every member may be called concurrently from any thread.
// abort() emits terminal cancellation on the task's strand: the wait the task is suspended
// in, or its next one, throws operation_aborted (a task aborted before it started never
// runs), unwinding and freeing its frames. A task that catches that exception and goes on
// is not stopped. abort() after the task ended does nothing.
// If the runtime is destroyed while the task is unfinished, the task's frames are destroyed
// with it and the task counts as ended with outcome operation_aborted; handles stay usable.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace rt {

class AbortHandle;

// How a spawned task first runs.
enum class Start {
  // From the executor's queue: a worker thread that sleeps is woken to take it.
  queued,
  // On the spawning worker thread, once the handler it runs returns (asio::defer), with no
  // other thread woken for it; from any other thread as `queued`. For a spawner that
  // returns to its own wait at once (a reader that goes on reading): behind a long handler
  // the task would wait that long.
  after_caller,
};

namespace detail {
class TaskState;

AbortHandle start_on(boost::asio::strand<boost::asio::any_io_executor> strand, boost::asio::awaitable<void> task,
                     Start start = Start::queued);

// Owns the callable for as long as the coroutine it returns runs.
template <class F>
boost::asio::awaitable<void> invoke_owned(F f) {
  co_await f();
}
}  // namespace detail

class AbortHandle {
 public:
  // An empty handle behaves like one of a task that already returned.
  AbortHandle() = default;

  void abort() const;
  bool is_finished() const;

  // Completes once the task has ended and its frames are gone, with its outcome: null
  // when it returned, else the exception that ended it (after abort() that is the
  // operation_aborted system_error, possibly wrapped, e.g. by `||` in multiple_exceptions).
  // Cancellable; cancelling the join leaves the task alone.
  boost::asio::awaitable<std::exception_ptr> join() const;

  // Blocking forms of join(), for threads that are not running the task's executor.
  std::exception_ptr wait() const;
  // False if the task is still running after `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // The outcome once finished; null before.
  std::exception_ptr outcome() const;

 private:
  friend AbortHandle detail::start_on(boost::asio::strand<boost::asio::any_io_executor> strand,
                                      boost::asio::awaitable<void> task, Start start);
  explicit AbortHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

AbortHandle spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task,
                  Start start = Start::queued);

// Like spawn(), but on `strand` itself when it is a strand over any_io_executor, so the
// task shares it with whatever else runs there (an object whose operations are bound to
// that strand, called from the task without a hop). Else as spawn().
AbortHandle spawn_on(const boost::asio::any_io_executor& strand, boost::asio::awaitable<void> task);

// Spawns `f()`, keeping f (and so a lambda's captures) alive until the task ends. Prefer
// this to spawn(ex, lambda()), whose captures die with the temporary lambda.
template <class F>
  requires std::is_invocable_r_v<boost::asio::awaitable<void>, F&>
AbortHandle spawn(const boost::asio::any_io_executor& ex, F f, Start start = Start::queued) {
  return spawn(ex, detail::invoke_owned(std::move(f)), start);
}

template <class F>
  requires std::is_invocable_r_v<boost::asio::awaitable<void>, F&>
AbortHandle spawn_on(const boost::asio::any_io_executor& strand, F f) {
  return spawn_on(strand, detail::invoke_owned(std::move(f)));
}

}  // namespace rt
