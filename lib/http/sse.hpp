#pragma once
// Server-sent events as the WHATWG HTML standard parses them: lines end in CR, LF or
// CRLF (also when the CR and LF arrive in different pieces), "data" lines join with LF,
// "event", "id" and "retry" fields, comments, a leading BOM skipped. An event without any
// "data" field is not dispatched, but its "id" still becomes the last event id. A "data"
// field with an empty value is dispatched with empty data, so the MCP priming event
// ("id: X" then "data: ") arrives as an event the transport has to skip.
//
// What a peer makes it buffer is capped: a line longer than `max_line` bytes (counted
// before its end arrives) or an event whose data grows past `max_data` bytes fails the
// stream with a text; the parser then drops what it held and takes nothing more.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// 16 MiB each, as for a line of a stdio peer.
struct SseLimits {
  std::size_t max_line = 16 * 1024 * 1024;
  std::size_t max_data = 16 * 1024 * 1024;
};

struct SseEvent {
  std::string type = "message";  // the "event" field, "message" when absent or empty
  std::string data;
  std::string last_event_id;     // the stream's last event id when this one was dispatched
};

class SseParser {
 public:
  explicit SseParser(SseLimits limits = {}) : limits_(limits) {}

  // Parses the next piece of the stream; events completed by it are appended to `out`.
  // After a failure it does nothing.
  void feed(std::string_view bytes, std::vector<SseEvent>& out);

  // Why the stream failed ("SSE line longer than N bytes", "SSE event data longer than N
  // bytes"), or nothing while it has not. Events completed before the failure were given out.
  const std::optional<std::string>& failure() const { return failure_; }

  // The last "id" field seen (an id holding U+0000 is ignored) as of the latest blank
  // line, empty before any: an id in an event the stream never finished does not count.
  const std::string& last_event_id() const { return last_event_id_; }
  // The last valid "retry" field (ASCII digits only), if any.
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  void take(std::string_view bytes, std::vector<SseEvent>& out);
  void line(std::string_view text, std::vector<SseEvent>& out);

  SseLimits limits_;
  std::optional<std::string> failure_;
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
