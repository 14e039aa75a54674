#pragma once
// Structured logging facade: an event is a level, a message and named text fields.
// Where events go is decided once by whoever installs a subscriber (the rolling log
// files at start-up, a capture in tests); with none installed events are dropped.
// Never put a secret value into a message or a field.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error };

const char* level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string message;
  std::vector<Field> fields;
};

using Subscriber = std::function<void(const Event&)>;

// Replaces the process-wide subscriber; returns the previous one. Thread-safe.
Subscriber set_subscriber(Subscriber subscriber);

// Hands the event to the subscriber. Thread-safe; the subscriber may be called from
// any thread and must not log itself.
void emit(Level level, std::string message, std::vector<Field> fields = {});

inline void warn(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Warn, std::move(message), std::move(fields));
}
inline void error(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Error, std::move(message), std::move(fields));
}
inline void info(std::string message, std::vector<Field> fields = {}) {
  emit(Level::Info, std::move(message), std::move(fields));
}

}  // namespace logging
