#include "rt/runtime.hpp"

#include <algorithm>

namespace rt {

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads, std::chrono::microseconds answer_spin)
    : io_(static_cast<int>(std::max<std::size_t>(threads, 1))),
      io_executor_(io_.get_executor()),
      work_(std::in_place, io_executor_),
      blocking_(std::max<std::size_t>(blocking_threads, 1)),
      blocking_executor_(blocking_.get_executor()),
      answer_spin_(answer_spin),
      awaited_(boost::asio::use_service<AwaitedAnswers>(io_)) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { run_worker(i == 0); });
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_worker(bool first) {
  const bool spinning = first && answer_spin_ > std::chrono::microseconds::zero();
  for (;;) {
    try {
      if (spinning) run_spinning();
      else io_.run();
      return;  // stopped
    } catch (...) {
      handler_failures_.fetch_add(1);
    }
  }
}

namespace {

// About a microsecond of doing nothing, without giving up the processor.
void relax() {
  for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

}  // namespace

void Runtime::run_spinning() {
  using Clock = std::chrono::steady_clock;
  auto last_work = Clock::now();
  while (!io_.stopped()) {
    // poll() runs what is ready, the reactor included (without waiting), and returns at once.
    if (io_.poll() > 0) {
      last_work = Clock::now();
      continue;
    }
    if (awaited_.any() && Clock::now() - last_work < answer_spin_) {
      // A breath between polls: each one takes the queue's lock, which a thread posting to
      // this worker would otherwise find held, and wait for, nearly every time.
      relax();
      continue;
    }
    if (io_.run_one() > 0) last_work = Clock::now();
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
