// An event stream as it arrives from the network, cut at any points: the events, the
// last event id, the retry time and where the caps fail the stream must not depend on
// where the cuts fall, whether the bytes come in one piece, in the pieces the input
// picks, or one byte at a time. The one-piece result is also checked against a plain
// line-by-line reading of the bytes, and every event's data against the message reader.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/sse.hpp"

namespace {

using fuzz::check;

struct Result {
  std::vector<http::SseEvent> events;
  std::string last_event_id;
  std::optional<std::chrono::milliseconds> retry;
  bool failed = false;
};

bool same(const Result& a, const Result& b) {
  if (a.events.size() != b.events.size()) return false;
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    const auto& x = a.events[i];
    const auto& y = b.events[i];
    if (x.type != y.type || x.data != y.data || x.last_event_id != y.last_event_id) return false;
  }
  return a.last_event_id == b.last_event_id && a.retry == b.retry && a.failed == b.failed;
}

Result parse(std::string_view input, const std::vector<std::size_t>& cuts, http::SseLimits limits) {
  http::SseParser parser(limits);
  Result r;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    parser.feed(input.substr(from, cut - from), r.events);
    from = cut;
  }
  parser.feed(input.substr(from), r.events);
  r.last_event_id = parser.last_event_id();
  r.retry = parser.retry();
  r.failed = parser.failure().has_value();
  return r;
}

// The whole stream at once, split into lines first: a different route to the same rules.
Result model(std::string_view input, http::SseLimits limits) {
  Result r;
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  std::string type, data, id;
  bool has_data = false;
  while (true) {
    std::size_t end = input.find_first_of("\r\n");
    // An unfinished line is never used, but it is held: past the cap it fails the stream.
    if (end == std::string_view::npos) {
      r.failed = input.size() > limits.max_line;
      break;
    }
    std::string_view line = input.substr(0, end);
    if (line.size() > limits.max_line) {
      r.failed = true;
      break;
    }
    input.remove_prefix(end + (input.substr(end, 2) == "\r\n" ? 2 : 1));
    if (line.empty()) {
      r.last_event_id = id;
      if (has_data) r.events.push_back({type.empty() ? "message" : type, data, id});
      type.clear();
      data.clear();
      has_data = false;
      continue;
    }
    if (line[0] == ':') continue;
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    if (name == "event") {
      type = value;
    } else if (name == "data") {
      if (data.size() + (has_data ? 1 : 0) + value.size() > limits.max_data) {
        r.failed = true;
        break;
      }
      data += has_data ? "\n" : "";
      data += value;
      has_data = true;
    } else if (name == "id") {
      if (value.find('\0') == std::string_view::npos) id = value;
    } else if (name == "retry" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string_view::npos) {
      std::chrono::milliseconds::rep ms = 0;
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), ms);
      (void)end;
      r.retry = err == std::errc() ? std::chrono::milliseconds(ms) : std::chrono::milliseconds::max();
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how many cuts follow as two-byte positions (low four bits) and
  // how small the caps are (top four: 0 keeps the 16 MiB ones); the rest is the stream.
  http::SseLimits limits;
  if (std::size_t k = data[0] >> 4; k > 0) limits = http::SseLimits{16 * k * k, 24 * k * k};
  std::size_t ncuts = std::min<std::size_t>(data[0] % 16, (size - 1) / 2);
  std::string_view input(reinterpret_cast<const char*>(data) + 1 + 2 * ncuts, size - 1 - 2 * ncuts);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < ncuts; ++i) {
    std::size_t pos = data[1 + 2 * i] | (std::size_t(data[2 + 2 * i]) << 8);
    cuts.push_back(pos % (input.size() + 1));
  }
  std::sort(cuts.begin(), cuts.end());

  Result whole = parse(input, {}, limits);
  for (const auto& e : whole.events) {
    check(!e.type.empty());
    check(e.last_event_id.find('\0') == std::string::npos);
    check(e.data.size() <= limits.max_data);
    fuzz::message_round_trip(e.data);
  }
  check(same(whole, model(input, limits)));
  check(same(whole, parse(input, cuts, limits)));

  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < input.size(); ++i) every.push_back(i);
  check(same(whole, parse(input, every, limits)));
  return 0;
}
