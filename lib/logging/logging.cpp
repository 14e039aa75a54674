#include "logging/logging.hpp"

#include <memory>
#include <mutex>

namespace logging {
namespace {

std::mutex& subscriber_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Subscriber>& current() {
  static std::shared_ptr<const Subscriber> s;
  return s;
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

Subscriber set_subscriber(Subscriber subscriber) {
  auto next = subscriber ? std::make_shared<const Subscriber>(std::move(subscriber)) : nullptr;
  std::lock_guard g(subscriber_mutex());
  auto prev = std::exchange(current(), std::move(next));
  return prev ? *prev : Subscriber{};
}

void emit(Level level, std::string message, std::vector<Field> fields) {
  std::shared_ptr<const Subscriber> s;
  {
    std::lock_guard g(subscriber_mutex());
    s = current();
  }
  // Called outside the lock so a slow subscriber never blocks a new installation.
  if (s) (*s)(Event{level, std::move(message), std::move(fields)});
}

}  // namespace logging
