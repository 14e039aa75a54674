#include "shell/event_hub.hpp"

#include <algorithm>

#include "jsonio/write.hpp"

namespace shell {

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(event), handler});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void EventHub::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

std::string EventHub::delivery_text(std::uint64_t handler, std::string_view message_json) {
  std::string out = "{\"handler\":" + std::to_string(handler) + ",\"message\":";
  out += message_json;
  out += '}';
  return out;
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
  std::vector<std::string> texts;
  {
    std::lock_guard lock(mutex_);
    for (const Listener& l : listeners_) {
      if (l.event != event) continue;
      std::string message = "{\"event\":";
      jsonio::append_json_string(message, event);
      message += ",\"id\":" + std::to_string(l.id) + ",\"payload\":";
      message += payload_json;
      message += '}';
      texts.push_back(delivery_text(l.handler, message));
    }
    // Delivered under the lock so that two emitters' events keep one order for everyone.
    for (auto& t : texts) deliver_(std::move(t));
  }
}

}  // namespace shell
