#include "proxy/flow_recorder.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace proxy {
namespace {

// Flows that hold at most this much wait to be counted on the io worker that completed
// them, after the handler that wrote the answer: no other thread is woken for them. A larger
// one would hold that worker for long, so it goes to the blocking pool.
constexpr std::size_t kCountedOnWorker = 16 * 1024;
// Jobs one turn of the worker takes before it lets the other handlers run.
constexpr int kJobsPerTurn = 32;

bool on_io_worker(const boost::asio::any_io_executor& executor) {
  const auto* io = executor.target<boost::asio::io_context::executor_type>();
  return io != nullptr && io->running_in_this_thread();
}

}  // namespace

std::size_t waiting_bytes(const FlowEntry& e) {
  return sizeof(FlowEntry) + e.req_json.size() + e.res_json.size() + e.method.size() + e.client.size() +
         e.server_name.size() + e.slug.size() + (e.server_id ? e.server_id->size() : 0);
}

FlowRecorder::FlowRecorder(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking)
    : executor_(std::move(executor)), blocking_(std::move(blocking)) {}

bool FlowRecorder::drained_locked() {
  if (!jobs_.empty()) return false;
  draining_ = false;
  return true;
}

FlowRecorder::Job FlowRecorder::pop_locked() {
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  bytes_ -= job.bytes;
  return job;
}

// Runs the jobs in order until none is left; one drain at a time.
void FlowRecorder::drain() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (drained_locked()) return;
      job = pop_locked();
    }
    job.run();
  }
}

// The same on an io worker, for small jobs: the first large one, and with it the rest, goes
// to the blocking pool; after kJobsPerTurn the drain goes on in a later turn of this thread.
void FlowRecorder::drain_on_worker() {
  for (int taken = 0;; ++taken) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (drained_locked()) return;
      if (jobs_.front().bytes > kCountedOnWorker) break;
      if (taken == kJobsPerTurn) {
        boost::asio::defer(executor_, [self = shared_from_this()] { self->drain_on_worker(); });
        return;
      }
      job = pop_locked();
    }
    job.run();
  }
  boost::asio::post(blocking_, [self = shared_from_this()] { self->drain(); });
}

bool FlowRecorder::enqueue(std::function<void()> run, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (bytes > 0 && (jobs_.size() >= kRecorderWaiting || bytes_ + bytes > kRecorderBytes)) {
      ++not_recorded_;
      return false;
    }
    jobs_.push_back({std::move(run), bytes});
    bytes_ += bytes;
    if (draining_) return true;
    draining_ = true;
  }
  if (on_io_worker(executor_)) {
    // Deferred: it runs on this thread once the running handler, which writes the answer,
    // returns. A large job then goes on to the blocking pool from there, so that waking a
    // pool thread never holds up the answer either.
    boost::asio::defer(executor_, [self = shared_from_this()] { self->drain_on_worker(); });
  } else {
    boost::asio::post(blocking_, [self = shared_from_this()] { self->drain(); });
  }
  return true;
}

}  // namespace proxy
