#pragma once
// Server-sent events as the WHATWG HTML standard parses them: lines end in CR, LF or
// CRLF (also when the CR and LF arrive in different pieces), "data" lines join with LF,
// "event", "id" and "retry" fields, comments, a leading BOM skipped. An event without any
// "data" field is not dispatched, but its "id" still becomes the last event id. A "data"
// field with an empty value is dispatched with empty data, so the MCP priming event
// ("id: X" then "data: ") arrives as an event the transport has to skip.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct SseEvent {
  std::string type = "message";  // the "event" field, "message" when absent or empty
  std::string data;
  std::string last_event_id;     // the stream's last event id when this one was dispatched
};

class SseParser {
 public:
  // Parses the next piece of the stream; events completed by it are appended to `out`.
  void feed(std::string_view bytes, std::vector<SseEvent>& out);

  // The last "id" field seen (an id holding U+0000 is ignored) as of the latest blank
  // line, empty before any: an id in an event the stream never finished does not count.
  const std::string& last_event_id() const { return last_event_id_; }
  // The last valid "retry" field (ASCII digits only), if any.
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::string pending_;  // an unfinished line
  bool started_ = false;  // past the optional BOM
  bool after_cr_ = false;  // the previous piece ended in CR: a leading LF belongs to it
  std::string type_;
  std::string data_;
  bool has_data_ = false;  // a "data" field was seen; data_ holds no trailing LF
  std::string id_;  // the "id" field, taken over at the next blank line
  std::string last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace http
