#pragma once
// Collects the structured log events emitted while it lives.

#include <mutex>
#include <vector>

#include "logging/logging.hpp"

namespace testing_support {

// Collects every log event while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = logging::set_subscriber([this](const logging::Event& e) {
      std::lock_guard g(mutex_);
      events_.push_back(e);
    });
  }
  ~LogCapture() { logging::set_subscriber(previous_); }
  std::vector<logging::Event> events() {
    std::lock_guard g(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<logging::Event> events_;
  logging::Subscriber previous_;
};

}  // namespace testing_support
