#pragma once
// The flow recorder: completed flows waiting for their token count, stored one after another
// in the order they completed by one job at a time, so the answer to the client never waits
// for the count: small flows on the io worker that completed them, once the handler that
// answered has returned, the others on the blocking pool. A queue of our own rather than a
// strand: a strand must not outlive its pool, and the proxy's block may go with the last task
// that held it, after the pool.
// Clients can complete flows faster than they are counted: past kRecorderWaiting flows or
// kRecorderBytes of their texts a flow is dropped and counted rather than queued.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "proxy/flow_log.hpp"

namespace proxy {

inline constexpr std::size_t kRecorderWaiting = 512;
inline constexpr std::size_t kRecorderBytes = 8 * 1024 * 1024;

// Characters already cut from a flow's two texts by whoever wrote them.
struct CutChars {
  std::uint64_t request = 0;
  std::uint64_t response = 0;
};

// A flow's text written later, by the recorder's worker, once the client has its answer:
// `render` holds what the text is made from; `bytes` is near what it holds while it waits.
// Without `render` the flow's entry holds its text already.
struct LateText {
  std::function<CappedBody()> render;
  std::size_t bytes = 0;
};

// What a waiting flow holds, near enough to bound the queue by.
std::size_t waiting_bytes(const FlowEntry& e);

// Any thread may enqueue. Held through a shared pointer by its owner and by every drain on
// its way, so a drain never runs on a freed queue; a job must not hold the recorder's owner
// (a job left when the pool is gone would keep both alive for good).
class FlowRecorder : public std::enable_shared_from_this<FlowRecorder> {
 public:
  // `executor` runs the io workers whose flows may be counted in place; `blocking` the others.
  FlowRecorder(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking);

  // Runs `run` after every job enqueued before it. A job of `bytes` > 0 is a flow and may be
  // dropped (and counted) when the queue is full; false then.
  bool enqueue(std::function<void()> run, std::size_t bytes);
  // Flows dropped since the recorder was made.
  std::uint64_t not_recorded() const { return not_recorded_.load(); }

 private:
  struct Job {
    std::function<void()> run;
    std::size_t bytes = 0;
  };
  void drain();
  void drain_on_worker();
  // Under mutex_: whether the queue is empty, which ends the drain.
  bool drained_locked();
  // Under mutex_: the first job, taken off the queue.
  Job pop_locked();

  boost::asio::any_io_executor executor_;
  boost::asio::any_io_executor blocking_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::size_t bytes_ = 0;  // of the jobs waiting
  bool draining_ = false;
  std::atomic<std::uint64_t> not_recorded_{0};
};

}  // namespace proxy
