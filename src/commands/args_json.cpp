#include "commands/args_json.hpp"

#include "jsonio/parser.hpp"
#include "jsonio/read.hpp"
#include "jsonio/write.hpp"

namespace commands {

namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length; invalid bytes are no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, n] = decode_at(s, begin);
    if (!is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [c, n] = decode_at(s, start);
    if (start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

rt::Result<std::optional<mcpkit::json>, std::string> read_args_json(std::string_view text) {
  if (trim_unicode_space(text).empty()) return std::optional<mcpkit::json>{};
  auto parsed = jsonio::parse(text);
  if (!parsed) return rt::err("invalid JSON: " + parsed.error().display());
  if (parsed->type() != jsonio::Type::Object)
    return rt::err("invalid JSON: " + jsonio::invalid_type(*parsed, "a map").display());
  return std::optional<mcpkit::json>(jsonio::to_json(*parsed));
}

}  // namespace commands
