#pragma once
// The page's event listeners and the delivery of events to them. The page registers a
// callback id per listener ("plugin:event|listen"); an emitted event becomes one delivery
// text per listener, {"handler": <callback>, "message": {"event", "id", "payload"}}, which
// the shell hands to the page's delivery function on the main thread.
// Thread-safe: listen and unlisten come from the main thread, emit from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EventHub {
 public:
  // Called once per delivery text, in emit order; must not block.
  using Deliver = std::function<void(std::string text)>;

  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  std::uint64_t listen(std::string event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  // Forgets every listener (the page was reloaded: its callbacks are gone).
  void clear();
  // `payload_json` is one JSON text.
  void emit(std::string_view event, std::string_view payload_json);

  // {"handler": h, "message": message_json}
  static std::string delivery_text(std::uint64_t handler, std::string_view message_json);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
  };

  Deliver deliver_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace shell
