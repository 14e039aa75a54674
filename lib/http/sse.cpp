#include "http/sse.hpp"

#include <limits>

namespace http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Saturates instead of wrapping: a server asking for an absurd delay gets the longest one.
std::chrono::milliseconds parse_retry(std::string_view digits) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr Rep max = std::numeric_limits<Rep>::max();
  Rep value = 0;
  for (char c : digits) {
    Rep d = c - '0';
    if (value > (max - d) / 10) return std::chrono::milliseconds(max);
    value = value * 10 + d;
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

void SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (failure_) return;
  take(bytes, out);
  if (failure_) {
    // Whatever the stream made us hold goes back at once.
    std::string().swap(pending_);
    std::string().swap(data_);
    has_data_ = false;
  }
}

void SseParser::take(std::string_view bytes, std::vector<SseEvent>& out) {
  if (!started_) {
    // Until three bytes are seen, the ones matching the BOM wait in pending_; if they turn
    // out not to be one they are the start of the first line.
    while (!bytes.empty() && pending_.size() < kBom.size() && bytes.front() == kBom[pending_.size()]) {
      pending_ += bytes.front();
      bytes.remove_prefix(1);
    }
    if (pending_.size() == kBom.size()) {
      pending_.clear();
      started_ = true;
    } else if (bytes.empty()) {
      return;
    } else {
      started_ = true;
    }
  }

  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }

  while (!bytes.empty() && !failure_) {
    std::size_t end = bytes.find_first_of("\r\n");
    // The line so far, whether or not its end has come.
    if (pending_.size() + (end == std::string_view::npos ? bytes.size() : end) > limits_.max_line) {
      failure_ = "SSE line longer than " + std::to_string(limits_.max_line) + " bytes";
      return;
    }
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    if (pending_.empty()) {
      line(bytes.substr(0, end), out);
    } else {
      pending_.append(bytes.substr(0, end));
      line(pending_, out);
      pending_.clear();  // keeps its capacity for the next long line
    }
    std::size_t skip = 1;
    if (bytes[end] == '\r') {
      if (end + 1 == bytes.size()) {
        after_cr_ = true;
      } else if (bytes[end + 1] == '\n') {
        skip = 2;
      }
    }
    bytes.remove_prefix(end + skip);
  }
}

void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    // The id counts even for an event that is not dispatched: that is how a server primes
    // a stream for resumption.
    last_event_id_ = id_;
    if (has_data_) {
      out.push_back(SseEvent{type_.empty() ? std::string("message") : type_, std::move(data_), last_event_id_});
    }
    data_.clear();
    has_data_ = false;
    type_.clear();
    return;
  }
  if (text.front() == ':') return;

  std::string_view name = text;
  std::string_view value;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }

  if (name == "event") {
    type_.assign(value);
  } else if (name == "data") {
    if (data_.size() + (has_data_ ? 1 : 0) + value.size() > limits_.max_data) {
      failure_ = "SSE event data longer than " + std::to_string(limits_.max_data) + " bytes";
      return;
    }
    // Lines join with LF; keeping no trailing LF spares removing it at dispatch.
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) id_.assign(value);
  } else if (name == "retry") {
    if (all_digits(value)) retry_ = parse_retry(value);
  }
}

}  // namespace http
