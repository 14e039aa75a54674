#include "jsonio/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace jsonio {

// Which one it is follows from the decimal exponent of the first significant digit, since
// only |e| > 300 or so is out of range.
bool beyond_double(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long first = 0;  // exponent of the first significant digit, before the 'e' part
  bool significant = false;
  long long int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0' || significant) {
      significant = true;
      ++int_digits;
    }
  }
  if (significant) {
    first = int_digits - 1;
  } else if (i < text.size() && text[i] == '.') {
    long long zeros = 0;
    for (++i; i < text.size() && text[i] == '0'; ++i) ++zeros;
    first = -zeros - 1;
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  long long exp = 0;
  if (i < text.size()) {
    ++i;
    bool minus = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    for (; i < text.size(); ++i) exp = std::min(exp * 10 + (text[i] - '0'), 1LL << 40);
    if (minus) exp = -exp;
  }
  return first + exp > 0;
}

bool number_refused(std::string_view text) {
  // Integers that fit are read as integers; only what becomes a double can be out of range.
  const bool negative = text[0] == '-';
  bool integral = true;
  std::uint64_t magnitude = 0;
  bool fits = true;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) {
      integral = false;
      break;
    }
    auto d = static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
    else if (fits) magnitude = magnitude * 10 + d;
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
  if (integral && fits && (!negative || magnitude <= kMinMagnitude)) return false;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) return beyond_double(text);
  return ec != std::errc() || end != text.data() + text.size();
}

}  // namespace jsonio
