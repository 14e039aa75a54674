#include "http/body_budget.hpp"

namespace http {

bool BodyBudget::take(std::size_t bytes) {
  std::size_t now = held_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

bool BodyShare::grow(std::size_t bytes) {
  if (!budget_) return true;
  if (!budget_->take(bytes)) return false;
  held_ += bytes;
  return true;
}

void BodyShare::release() {
  if (budget_ && held_ > 0) budget_->give_back(held_);
  held_ = 0;
}

}  // namespace http
