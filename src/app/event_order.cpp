#include "app/event_order.hpp"

#include <algorithm>

namespace app {

void EventOrder::after_sent_events(std::function<void()> job) {
  // Read the target outside our lock: the channel's lock is never taken under ours.
  const std::uint64_t target = sent_();
  {
    std::lock_guard lock(mutex_);
    if (!finished_ && delivered_ < target) {
      waiting_.push_back({target, std::move(job)});
      return;
    }
  }
  job();
}

void EventOrder::delivered() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    ++delivered_;
    auto ready = std::stable_partition(waiting_.begin(), waiting_.end(),
                                       [&](const Waiting& w) { return w.target > delivered_; });
    for (auto it = ready; it != waiting_.end(); ++it) due.push_back(std::move(it->job));
    waiting_.erase(ready, waiting_.end());
  }
  for (auto& job : due) job();
}

void EventOrder::finished() {
  std::vector<Waiting> due;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    due.swap(waiting_);
  }
  for (auto& w : due) w.job();
}

}  // namespace app
