#include "bpe/utf8.hpp"

#include <cstring>

namespace bpe {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i] (lead byte >= 0x80), or 0, with `prefix` set
// to the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence(const unsigned char* s, std::size_t i, std::size_t n, std::size_t& prefix) {
  const unsigned char c = s[i];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte (Unicode table 3-7)
  if (c >= 0xC2 && c <= 0xDF)
    need = 2;
  else if (c == 0xE0) {
    need = 3;
    lo = 0xA0;
  } else if (c == 0xED) {
    need = 3;
    hi = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF)
    need = 3;
  else if (c == 0xF0) {
    need = 4;
    lo = 0x90;
  } else if (c == 0xF4) {
    need = 4;
    hi = 0x8F;
  } else if (c >= 0xF1 && c <= 0xF3)
    need = 4;
  else {
    prefix = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (i + k >= n || s[i + k] < l || s[i + k] > h) {
      prefix = k;
      return 0;
    }
  }
  return need;
}

// Index of the first byte >= 0x80 at or after i.
std::size_t skip_ascii(const unsigned char* s, std::size_t i, std::size_t n) {
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// The scalar value of the well-formed sequence of `len` (3 or 4) bytes at s.
char32_t decode_long(const unsigned char* s, std::size_t len) {
  if (len == 3) return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
  return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
}

// Length of the sequence at s[i] when it is one of the common kinds: two bytes, or three
// whose lead byte puts no bound on the second beyond that of any continuation byte (all
// of them but E0 and ED, so CJK, kana, Hangul, Thai, Devanagari). 0 for any other, which
// sequence() then decides. Text in those scripts is mostly these, one after another.
std::size_t common_sequence(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned char c = s[i];
  if (c >= 0xC2 && c <= 0xDF) return i + 1 < n && (s[i + 1] & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE1 && c <= 0xEF && c != 0xED)
    return i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 ? 3 : 0;
  return 0;
}

}  // namespace

std::string_view valid_utf8(std::string_view text, std::string& scratch) {
  bool flagged = false;
  return valid_utf8(text, scratch, nullptr, flagged);
}

std::string_view valid_utf8(std::string_view text, std::string& scratch, bool (*flag)(char32_t), bool& flagged) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0, prefix = 0;
  flagged = false;
  bool asking = flag != nullptr;
  auto ask = [&](std::size_t at, std::size_t len) {
    if (asking && len >= 3 && flag(decode_long(s + at, len))) {
      flagged = true;
      asking = false;
    }
  };
  for (;;) {
    i = skip_ascii(s, i, n);
    if (i == n) return text;
    std::size_t len = common_sequence(s, i, n);
    while (len != 0) {
      ask(i, len);
      i += len;
      len = i < n ? common_sequence(s, i, n) : 0;
    }
    if (i == n) return text;
    if (s[i] < 0x80) continue;
    len = sequence(s, i, n, prefix);
    if (len == 0) break;
    ask(i, len);
    i += len;
  }
  scratch.assign(text.data(), i);
  for (;;) {
    std::size_t len = sequence(s, i, n, prefix);
    if (len == 0) {
      scratch += kReplacement;
      i += prefix;
    } else {
      ask(i, len);
      scratch.append(text.data() + i, len);
      i += len;
    }
    std::size_t next = skip_ascii(s, i, n);
    scratch.append(text.data() + i, next - i);
    i = next;
    if (i == n) return scratch;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::uint64_t count_scalars(std::string_view valid) {
  std::uint64_t count = 0;
  for (unsigned char c : valid) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace bpe
