#pragma once
// Runtime: the process's async runtime. One io_context run by N worker threads for
// coroutines and I/O, plus a separate pool for blocking calls, so that blocking never
// stalls a worker. Given an answer spin, the first worker polls instead of sleeping for
// that long after its last handler while an answer from a peer is awaited (AwaitedAnswers).
//
// All members may be called from any thread, except as noted. shutdown() (also run by the
// destructor) stops both pools and joins their threads; work still queued is not run. The
// io_context, and with it every pending handler and suspended coroutine (also those
// waiting on rt channels, mutexes, tokens or joins), is destroyed with the Runtime.
// Objects holding this runtime's executors (strands, timers) must not be used after that;
// rt channels, mutexes, tokens and AbortHandles hold none and may outlive it.
//
// How to await (the code base is built with g++ 12, whose coroutine code generation has
// two faults that crash at run time rather than fail to compile):
//   1. A temporary inside a co_await expression may be destroyed twice: a lambda, an
//      aggregate, a braced json value, or an awaitable built in place (as the operands of
//      the awaitable operators `||` and `&&`). Name every such value in a statement of its
//      own, then await the name: `auto a = f(); auto b = g(); co_await (std::move(a) ||
//      std::move(b));`, never `co_await (f() || g())`.
//   2. A co_await inside a condition (of if, while, for or switch, init statements
//      included) may resume at an invalid suspend point. Await into a named variable in a
//      statement of its own and test the variable: `auto r = co_await f(); if (!r) ...`.
// `co_return co_await f(args);` and `x = co_await f(args);` with named arguments are fine.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/awaited_answers.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace rt {

namespace detail {
// Built by return rather than optional::emplace, which g++ 12 flags as maybe
// uninitialized at -O2 and above.
template <class Outcome, class Value, class F>
Outcome invoke_capturing(F& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return Outcome{Value{}, nullptr};
    } else {
      return Outcome{f(), nullptr};
    }
  } catch (...) {
    return Outcome{std::nullopt, std::current_exception()};
  }
}
}  // namespace detail

// Runs f() on `pool` (an executor for blocking work, such as Runtime::blocking_executor)
// and resumes the awaiting coroutine on its own executor with the result, or rethrows
// what f threw. f cannot be interrupted: a cancellation of the awaiting coroutine takes
// effect at its next wait after f returns.
// Name the lambda before the co_await (rule 1 above).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking_on(boost::asio::any_io_executor pool, F f);

class Runtime {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // `threads` workers run the io_context, `blocking_threads` run blocking jobs; 0 means 1.
  // `answer_spin` is the first worker's spin while answers are awaited; zero for none.
  explicit Runtime(std::size_t threads = 4, std::size_t blocking_threads = 4,
                   std::chrono::microseconds answer_spin = std::chrono::microseconds::zero());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Runs shutdown(); destroying a Runtime from one of its own threads terminates.
  ~Runtime();

  Executor executor() noexcept { return io_.get_executor(); }
  boost::asio::io_context& io_context() noexcept { return io_; }

  // The pool for blocking calls, for run_blocking_on.
  boost::asio::thread_pool::executor_type blocking_executor() noexcept { return blocking_executor_; }

  // run_blocking_on(blocking_executor(), f).
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
    return run_blocking_on(blocking_executor_, std::move(f));
  }

  // Runs `task` on a fresh strand of this runtime and blocks the calling thread until it
  // ends, returning its result or rethrowing its exception. For tests and synchronous
  // callers: throws std::logic_error on a worker thread (it would deadlock the worker) and
  // after shutdown().
  template <class T>
  T block_on(boost::asio::awaitable<T> task);

  // Stops and joins every thread; idempotent. Jobs already running on the blocking pool
  // are waited for. Throws std::logic_error when called from one of the runtime's threads.
  void shutdown();

  // True on a worker thread, while it runs the io_context.
  bool in_worker_thread() const noexcept { return io_executor_.running_in_this_thread(); }

  // Exceptions that escaped a handler (not a spawned task, those are captured). The
  // worker drops the exception and goes on, so one faulty handler cannot take it down.
  std::size_t handler_failures() const noexcept { return handler_failures_.load(); }

 private:
  void run_worker(bool first);
  // Runs handlers until the io_context stops, polling rather than sleeping while answers
  // are awaited and the spin since the last handler has not run out.
  void run_spinning();
  bool in_blocking_thread() const noexcept { return blocking_executor_.running_in_this_thread(); }

  template <class T>
  static boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> task, std::promise<T> promise);

  // Declaration order is destruction order, reversed: queued blocking jobs hold work on
  // io_, so the pool goes first.
  boost::asio::io_context io_;
  Executor io_executor_;
  std::optional<boost::asio::executor_work_guard<Executor>> work_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool::executor_type blocking_executor_;
  std::chrono::microseconds answer_spin_;
  AwaitedAnswers& awaited_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> handler_failures_{0};
  std::mutex shutdown_mutex_;
  std::atomic<bool> stopped_{false};
};

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking_on(boost::asio::any_io_executor pool, F f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "run_blocking returns by value");
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
  };

  // Named before it is awaited (rule 1 above).
  auto done = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      [pool](auto handler, F f) {
        auto work = boost::asio::make_work_guard(handler);
        boost::asio::post(pool, [f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
          Outcome o = detail::invoke_capturing<Outcome, Value>(f);
          boost::asio::post(work.get_executor(), [handler = std::move(handler), o = std::move(o)]() mutable {
            std::move(handler)(std::move(o));
          });
        });
      },
      boost::asio::use_awaitable, std::move(f));
  Outcome out = co_await std::move(done);

  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

template <class T>
T Runtime::block_on(boost::asio::awaitable<T> task) {
  if (in_worker_thread()) throw std::logic_error("Runtime::block_on called on a worker thread");
  if (stopped_.load()) throw std::logic_error("Runtime::block_on after shutdown");
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(io_), fulfil(std::move(task), std::move(promise)),
                        boost::asio::detached);
  return result.get();
}

// A frame dropped unrun (shutdown) drops the promise, so the future reports broken_promise.
template <class T>
boost::asio::awaitable<void> Runtime::fulfil(boost::asio::awaitable<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

}  // namespace rt
