#pragma once
// The o200k_base expression's pieces cut by hand where the text is ASCII. Matching the
// expression through PCRE2 costs a callout and a handful of alternatives per piece, most
// of the time of counting text whose pieces are short (hashes, Base64, code).
//
// Over ASCII the expression's classes are plain byte sets, and its alternatives reduce to
// the runs below. Wherever the outcome could depend on a byte of 0x80 or above (a
// non-ASCII letter, digit, space or symbol continuing a run, or a folded letter after an
// apostrophe), the scanner gives up and the caller asks PCRE2, so the pieces stay the
// expression's own.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bpe::ascii {

enum Class : std::uint8_t {
  kLower,   // a-z
  kUpper,   // A-Z
  kDigit,   // 0-9
  kBreak,   // \r \n: white space, and never the head of a word
  kSpace,   // the other ASCII white space: ' ' \t \v \f
  kSymbol,  // every other ASCII byte
  kWide,    // 0x80 and above: not decided here
  kEnd,     // past the text
};

struct Classes {
  Class of[256];
  constexpr Classes() : of() {
    for (int c = 0; c < 256; ++c) {
      Class k = kSymbol;
      if (c >= 0x80)
        k = kWide;
      else if (c >= 'a' && c <= 'z')
        k = kLower;
      else if (c >= 'A' && c <= 'Z')
        k = kUpper;
      else if (c >= '0' && c <= '9')
        k = kDigit;
      else if (c == '\r' || c == '\n')
        k = kBreak;
      else if (c == ' ' || c == '\t' || c == '\v' || c == '\f')
        k = kSpace;
      of[c] = k;
    }
  }
};
inline constexpr Classes kClasses;

// Where the piece that starts at `at` (< text.size()) ends, or 0 when ASCII alone cannot
// tell.
inline std::size_t piece_end(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto cls = [&](std::size_t i) { return i < n ? kClasses.of[s[i]] : kEnd; };
  auto lower = [&](std::size_t i) { return i < n ? s[i] | 0x20 : 0; };

  std::size_t i = at;
  Class c = cls(i);
  // [^\r\n L N]?(?:[U]*[W]+|[U]+[W]*)C: an optional head that is neither a break, a
  // letter nor a digit, then upper-case letters followed by lower-case ones (over ASCII
  // the two sets do not overlap), then perhaps a contraction.
  if ((c == kSpace || c == kSymbol) && (cls(i + 1) == kLower || cls(i + 1) == kUpper)) c = cls(++i);
  if (c == kLower || c == kUpper) {
    while (cls(i) == kUpper) ++i;
    while (cls(i) == kLower) ++i;
    if (cls(i) == kWide) return 0;
    if (i < n && s[i] == '\'') {          // (?i:'s|'t|'re|'ve|'m|'ll|'d)
      if (cls(i + 1) == kWide) return 0;  // U+017F folds to s
      const int a = lower(i + 1);
      if (a == 's' || a == 't' || a == 'm' || a == 'd') return i + 2;
      if (a == 'r' || a == 'v' || a == 'l') {
        if (cls(i + 2) == kWide) return 0;
        const int b = lower(i + 2);
        if ((a == 'l' && b == 'l') || (a != 'l' && b == 'e')) return i + 3;
      }
    }
    return i;
  }
  if (c == kWide) return 0;
  // [N]{1,3}
  if (c == kDigit) {
    while (i < at + 3 && cls(i) == kDigit) ++i;
    return i < at + 3 && cls(i) == kWide ? 0 : i;
  }
  //  ?[^\s L N]+[\r\n/]*
  if (s[i] == ' ' && cls(i + 1) == kWide) return 0;
  if (c == kSymbol || (s[i] == ' ' && cls(i + 1) == kSymbol)) {
    if (c != kSymbol) ++i;
    while (cls(i) == kSymbol) ++i;
    if (cls(i) == kWide) return 0;
    while (cls(i) == kBreak || (i < n && s[i] == '/')) ++i;
    return i;
  }
  // White space from here on: the whole run first.
  std::size_t end = i;
  std::size_t last_break = n;
  for (; cls(end) == kSpace || cls(end) == kBreak; ++end)
    if (cls(end) == kBreak) last_break = end;
  if (cls(end) == kWide) return 0;
  // [\s]*[\r\n]+: up to the run's last break.
  if (last_break != n) return last_break + 1;
  // [\s]+(?![^\s]): the run, but for the last space when something follows; [\s]+: a
  // single space before something.
  if (end == n || end - at == 1) return end;
  return end - 1;
}

}  // namespace bpe::ascii
