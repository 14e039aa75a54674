// Bytes from a server's stdout, read in chunks of any size: the framing must give the
// same lines as splitting the whole input, refuse exactly the over-long line, and every
// line that parses as a message must serialize to one line that parses back the same.
// The first byte picks the chunk size (low six bits) and the line cap (top bit: a small
// one, to reach the over-long line, or one that lets a line nest far past the depth cap).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "mcpkit/line_buffer.hpp"

namespace {

using fuzz::check;

std::string_view without_cr(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::size_t max_line = data[0] & 0x80 ? std::size_t{4} << 20 : 1024;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // What the framing must give: every "\n"-terminated piece, then a non-empty tail; the
  // first piece over the limit (counting its "\r") ends the lines.
  std::vector<std::string_view> want;
  bool want_too_long = false;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t nl = input.find('\n', start);
    bool last = nl == std::string_view::npos;
    std::string_view raw = input.substr(start, (last ? input.size() : nl) - start);
    if (raw.size() > max_line) {
      want_too_long = true;
      break;
    }
    if (!last || !without_cr(raw).empty()) want.push_back(without_cr(raw));
    if (last) break;
    start = nl + 1;
  }

  mcpkit::LineBuffer lines(max_line);
  std::vector<std::string> got;
  bool too_long = false;
  for (std::size_t pos = 0; pos < input.size() && !too_long;) {
    std::size_t n = std::min(chunk, input.size() - pos);
    auto room = lines.prepare(n);
    check(room.size() >= n);
    std::memcpy(room.data(), input.data() + pos, n);
    lines.commit(n);
    pos += n;
    for (;;) {
      std::string_view line;
      auto next = lines.next(line);
      if (next == mcpkit::LineBuffer::Next::Line) {
        got.emplace_back(line);
        continue;
      }
      too_long = next == mcpkit::LineBuffer::Next::TooLong;
      break;
    }
  }
  if (!too_long && !lines.rest().empty()) got.emplace_back(lines.rest());

  check(too_long == want_too_long);
  check(got.size() == want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    check(got[i] == want[i]);
    fuzz::message_round_trip(got[i]);
  }
  return 0;
}
