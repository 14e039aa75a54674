#pragma once
// The bytes of request bodies a listener holds at once, over all its connections: read from
// the peers and not yet handed back by their handlers. A request whose declared body does
// not fit is refused (503) before its handler runs; a body that grows past what is left
// while it is read fails reading as too large. Every member may be called from any thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace http {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  bool has_room(std::size_t bytes) const { return bytes <= limit_ - std::min(limit_, held()); }
  // False, and nothing taken, when `bytes` more would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// One request's part of a budget, given back whole when released or dropped. Without a
// budget it bounds nothing.
class BodyShare {
 public:
  explicit BodyShare(std::shared_ptr<BodyBudget> budget = nullptr) : budget_(std::move(budget)) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() { release(); }

  bool has_room(std::size_t bytes) const { return !budget_ || budget_->has_room(bytes); }
  // False when the budget has no room for `bytes` more.
  bool grow(std::size_t bytes);
  void release();

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::size_t held_ = 0;
};

}  // namespace http
