#pragma once
// AwaitedAnswers: how many answers the tasks of one io_context are waiting for from peers
// (another process's reply on a socket or a pipe, or a client's next request that is
// expected at once). A Runtime with an answer spin reads it:
// while any answer is awaited, its worker goes on polling for a short while before it
// sleeps, since waking a sleeping thread costs far more than the poll (on a virtual
// machine the thread's processor is halted and must be woken by the host).
//
// A service of the io_context, so each runtime has its own count and nothing is global.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <cstddef>

namespace rt {

class AwaitedAnswers : public boost::asio::execution_context::service {
 public:
  using key_type = AwaitedAnswers;
  static inline boost::asio::execution_context::id id;

  explicit AwaitedAnswers(boost::asio::execution_context& context) : service(context) {}

  // The service of the context that `executor` runs on.
  static AwaitedAnswers& of(const boost::asio::any_io_executor& executor);

  bool any() const noexcept { return count_.load(std::memory_order_relaxed) > 0; }

  // Counts one awaited answer while it lives.
  class Scope {
   public:
    explicit Scope(AwaitedAnswers& answers) noexcept : answers_(&answers) {
      answers_->count_.fetch_add(1, std::memory_order_relaxed);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { answers_->count_.fetch_sub(1, std::memory_order_relaxed); }

   private:
    AwaitedAnswers* answers_;
  };

 private:
  void shutdown() override {}

  std::atomic<std::size_t> count_{0};
};

}  // namespace rt
