#include "rt/runtime.hpp"

#include <algorithm>

namespace rt {

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : io_(static_cast<int>(std::max<std::size_t>(threads, 1))),
      io_executor_(io_.get_executor()),
      work_(std::in_place, io_executor_),
      blocking_(std::max<std::size_t>(blocking_threads, 1)),
      blocking_executor_(blocking_.get_executor()) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_worker() {
  for (;;) {
    try {
      io_.run();
      return;  // stopped
    } catch (...) {
      handler_failures_.fetch_add(1);
    }
  }
}

void Runtime::shutdown() {
  if (in_worker_thread() || in_blocking_thread())
    throw std::logic_error("Runtime::shutdown called on one of the runtime's own threads");
  std::lock_guard lock(shutdown_mutex_);
  if (stopped_.load()) return;
  stopped_.store(true);
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace rt
