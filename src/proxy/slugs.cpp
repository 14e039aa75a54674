/*
 * Turns server names into path segments and reads such a segment back from a request path. slugify
 * keeps letters and digits in lower case with single hyphens between the runs, and assign_slugs
 * numbers the repeats. slug_segment only decodes and does not change case.
 */
#include "proxy/slugs.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <set>

#include "jsonio/utf8.hpp"

namespace proxy {
namespace {

bool is_slug_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character's full lower-case mapping (one to three characters), taken alone: no
// context rule such as the final sigma applies, as for a character on its own.
void append_lower(std::string& out, UChar32 c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(lowered, 8, in, in_len, "", &status);
  // Eight UTF-16 units take at most 24 bytes of UTF-8, so a result that fits the first buffer fits
  // this one.
  char bytes[32];
  int32_t written = 0;
  UErrorCode convert = U_ZERO_ERROR;
  if (U_SUCCESS(status)) u_strToUTF8(bytes, sizeof bytes, &written, lowered, n, &convert);
  if (U_FAILURE(status) || U_FAILURE(convert)) {
    // Unreachable for a valid scalar value; keep the character itself rather than lose it.
    written = 0;
    U8_APPEND_UNSAFE(bytes, written, c);
  }
  out.append(bytes, static_cast<std::size_t>(written));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string slugify(std::string_view name) {
  std::string out;
  bool separate = false;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Malformed UTF-8 gives a negative value and so separates words like punctuation does.
    if (c >= 0 && is_slug_char(c)) {
      // The hyphen waits for the next kept character, so none leads or trails: " My  Server!"
      // gives "my-server".
      if (separate && !out.empty()) out += '-';
      append_lower(out, c);
      separate = false;
    } else {
      separate = true;
    }
  }
  return out.empty() ? std::string("server") : out;
}

std::vector<std::string> assign_slugs(const std::vector<std::string>& names) {
  std::set<std::string> taken;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    const std::string base = slugify(name);
    std::string candidate = base;
    // Numbered results are taken too, so a later name cannot collide with them: "A", "A 2", "A"
    // give "a", "a-2", "a-3".
    for (std::size_t n = 2; taken.count(candidate); ++n) candidate = base + "-" + std::to_string(n);
    taken.insert(candidate);
    out.push_back(std::move(candidate));
  }
  return out;
}

std::string slug_segment(std::string_view path) {
  constexpr std::string_view prefix = "/mcp/";
  if (!path.starts_with(prefix)) return {};
  std::string_view segment = path.substr(prefix.size());
  // Just one trailing slash is dropped: "/mcp/a/" gives "a", while "/mcp/a//" keeps a slash and is
  // refused below.
  if (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // "%" and two hexadecimal digits inside the segment is one byte; any other "%" stays.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]);
      const int lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        // Skips the two digits so decoding happens once: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    decoded += segment[i];
  }
  std::string text = jsonio::utf8_lossy(decoded);
  // Tested after decoding, so an encoded slash is refused as well: "/mcp/a%2Fb" gives an empty
  // result.
  if (text.find('/') != std::string::npos) return {};
  return text;
}

}  // namespace proxy
