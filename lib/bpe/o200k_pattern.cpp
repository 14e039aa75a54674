#include "bpe/o200k_pattern.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

namespace bpe::o200k {
namespace {

struct Range {
  char32_t lo, hi;
};

// Letters, digits and marks assigned in Unicode 15.0 to 16.0, per class.
constexpr Range kNewLetters[] = {
    {0x1C89, 0x1C8A},   {0xA7CB, 0xA7CD},   {0xA7DA, 0xA7DC},   {0x105C0, 0x105F3}, {0x10D4A, 0x10D65},
    {0x10D6F, 0x10D85}, {0x10EC2, 0x10EC4}, {0x1123F, 0x11240}, {0x11380, 0x11389}, {0x1138B, 0x1138B},
    {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113B7}, {0x113D1, 0x113D1}, {0x113D3, 0x113D3},
    {0x11BC0, 0x11BE0}, {0x11F02, 0x11F02}, {0x11F04, 0x11F10}, {0x11F12, 0x11F33}, {0x1342F, 0x1342F},
    {0x13441, 0x13446}, {0x13460, 0x143FA}, {0x16100, 0x1611D}, {0x16D40, 0x16D6C}, {0x18CFF, 0x18CFF},
    {0x1B132, 0x1B132}, {0x1B155, 0x1B155}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E4D0, 0x1E4EB},
    {0x1E5D0, 0x1E5ED}, {0x1E5F0, 0x1E5F0}, {0x2B739, 0x2B739}, {0x2EBF0, 0x2EE5D}, {0x31350, 0x323AF},
};
constexpr Range kNewNumbers[] = {
    {0x10D40, 0x10D49}, {0x116D0, 0x116E3}, {0x11BF0, 0x11BF9}, {0x11F50, 0x11F59}, {0x16130, 0x16139},
    {0x16D70, 0x16D79}, {0x1CCF0, 0x1CCF9}, {0x1D2C0, 0x1D2D3}, {0x1E4F0, 0x1E4F9}, {0x1E5F1, 0x1E5FA},
};
constexpr Range kNewUpper[] = {
    {0x897, 0x897},     {0xCF3, 0xCF3},     {0xECE, 0xECE},     {0x1C89, 0x1C89},   {0xA7CB, 0xA7CC},
    {0xA7DA, 0xA7DA},   {0xA7DC, 0xA7DC},   {0x105C0, 0x105F3}, {0x10D4A, 0x10D65}, {0x10D69, 0x10D6D},
    {0x10D6F, 0x10D6F}, {0x10EC2, 0x10EC4}, {0x10EFC, 0x10EFF}, {0x1123F, 0x11241}, {0x11380, 0x11389},
    {0x1138B, 0x1138B}, {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113C0}, {0x113C2, 0x113C2},
    {0x113C5, 0x113C5}, {0x113C7, 0x113CA}, {0x113CC, 0x113D3}, {0x113E1, 0x113E2}, {0x11BC0, 0x11BE0},
    {0x11F00, 0x11F10}, {0x11F12, 0x11F3A}, {0x11F3E, 0x11F42}, {0x11F5A, 0x11F5A}, {0x1342F, 0x1342F},
    {0x13440, 0x13455}, {0x13460, 0x143FA}, {0x16100, 0x1612F}, {0x16D40, 0x16D6C}, {0x18CFF, 0x18CFF},
    {0x1B132, 0x1B132}, {0x1B155, 0x1B155}, {0x1E030, 0x1E06D}, {0x1E08F, 0x1E08F}, {0x1E4D0, 0x1E4EF},
    {0x1E5D0, 0x1E5F0}, {0x2B739, 0x2B739}, {0x2EBF0, 0x2EE5D}, {0x31350, 0x323AF},
};
constexpr Range kNewLower[] = {
    {0x897, 0x897},     {0xCF3, 0xCF3},     {0xECE, 0xECE},     {0x1C8A, 0x1C8A},   {0xA7CD, 0xA7CD},
    {0xA7DB, 0xA7DB},   {0x105C0, 0x105F3}, {0x10D4A, 0x10D4F}, {0x10D69, 0x10D6D}, {0x10D6F, 0x10D85},
    {0x10EC2, 0x10EC4}, {0x10EFC, 0x10EFF}, {0x1123F, 0x11241}, {0x11380, 0x11389}, {0x1138B, 0x1138B},
    {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113C0}, {0x113C2, 0x113C2}, {0x113C5, 0x113C5},
    {0x113C7, 0x113CA}, {0x113CC, 0x113D3}, {0x113E1, 0x113E2}, {0x11BC0, 0x11BE0}, {0x11F00, 0x11F10},
    {0x11F12, 0x11F3A}, {0x11F3E, 0x11F42}, {0x11F5A, 0x11F5A}, {0x1342F, 0x1342F}, {0x13440, 0x13455},
    {0x13460, 0x143FA}, {0x16100, 0x1612F}, {0x16D40, 0x16D6C}, {0x18CFF, 0x18CFF}, {0x1B132, 0x1B132},
    {0x1B155, 0x1B155}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E08F, 0x1E08F}, {0x1E4D0, 0x1E4EF},
    {0x1E5D0, 0x1E5F0}, {0x2B739, 0x2B739}, {0x2EBF0, 0x2EE5D}, {0x31350, 0x323AF},
};
constexpr Range kAdded[] = {
    {0x897, 0x897},     {0xCF3, 0xCF3},     {0xECE, 0xECE},     {0x1C89, 0x1C8A},   {0xA7CB, 0xA7CD},
    {0xA7DA, 0xA7DC},   {0x105C0, 0x105F3}, {0x10D40, 0x10D65}, {0x10D69, 0x10D6D}, {0x10D6F, 0x10D85},
    {0x10EC2, 0x10EC4}, {0x10EFC, 0x10EFF}, {0x1123F, 0x11241}, {0x11380, 0x11389}, {0x1138B, 0x1138B},
    {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113C0}, {0x113C2, 0x113C2}, {0x113C5, 0x113C5},
    {0x113C7, 0x113CA}, {0x113CC, 0x113D3}, {0x113E1, 0x113E2}, {0x116D0, 0x116E3}, {0x11BC0, 0x11BE0},
    {0x11BF0, 0x11BF9}, {0x11F00, 0x11F10}, {0x11F12, 0x11F3A}, {0x11F3E, 0x11F42}, {0x11F50, 0x11F5A},
    {0x1342F, 0x1342F}, {0x13440, 0x13455}, {0x13460, 0x143FA}, {0x16100, 0x16139}, {0x16D40, 0x16D6C},
    {0x16D70, 0x16D79}, {0x18CFF, 0x18CFF}, {0x1B132, 0x1B132}, {0x1B155, 0x1B155}, {0x1CCF0, 0x1CCF9},
    {0x1D2C0, 0x1D2D3}, {0x1DF25, 0x1DF2A}, {0x1E030, 0x1E06D}, {0x1E08F, 0x1E08F}, {0x1E4D0, 0x1E4F9},
    {0x1E5D0, 0x1E5FA}, {0x2B739, 0x2B739}, {0x2EBF0, 0x2EE5D}, {0x31350, 0x323AF},
};

// In the Basic Multilingual Plane the additions are few and low; everything else is
// above U+FFFF.
constexpr char32_t kLastAddedBmp = 0xA7DC;

// One bit per 256 code points of the Basic Multilingual Plane, set where an addition
// lies: most text is there (CJK above all), and a clear bit spares the search.
struct BmpPages {
  std::uint64_t bits[4] = {};
  constexpr BmpPages() {
    for (const Range& r : kAdded)
      for (char32_t page = r.lo >> 8; page <= (r.hi >> 8) && page < 256; ++page)
        bits[page >> 6] |= std::uint64_t{1} << (page & 63);
  }
};
constexpr BmpPages kBmpPages;

bool in(std::span<const Range> ranges, char32_t c) {
  auto it = std::lower_bound(ranges.begin(), ranges.end(), c, [](const Range& r, char32_t v) { return r.hi < v; });
  return it != ranges.end() && it->lo <= c;
}

std::string text(std::span<const Range> ranges) {
  std::string out;
  char buf[32];
  for (const Range& r : ranges) {
    if (r.lo == r.hi)
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(r.lo));
    else
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(r.lo), static_cast<unsigned>(r.hi));
    out += buf;
  }
  return out;
}

}  // namespace

Classes classes(Form form) {
  const bool add = form == Form::Unicode16;
  // The explicit ASCII ranges (already inside the properties) let PCRE2 settle most
  // characters from its bitmap before any property lookup.
  return {
      "A-Za-z\\p{L}" + (add ? text(kNewLetters) : ""),
      "0-9\\p{N}" + (add ? text(kNewNumbers) : ""),
      "A-Z\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}" + (add ? text(kNewUpper) : ""),
      "a-z\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}" + (add ? text(kNewLower) : ""),
      // The reference's \s is the White_Space property; PCRE2's \s also takes U+180E.
      " \\t\\n\\r\\p{White_Space}",
  };
}

std::string pattern(Form form) {
  const Classes k = classes(form);
  const std::string& l = k.letters;
  const std::string& n = k.numbers;
  const std::string& s = k.space;
  const std::string contraction = "(?i:'s|'t|'re|'ve|'m|'ll|'d)?";
  // The reference's alternatives in its order. The two word alternatives must keep their
  // own heads: a mark may be the head and also start the word, so with the head taken out
  // of both, "\u0301AB." would give one piece where the reference gives the mark alone.
  const std::string head = "[^\\r\\n" + l + n + "]?";
  return head + "[" + k.upper + "]*[" + k.lower + "]+" + contraction +  //
         "|" + head + "[" + k.upper + "]+[" + k.lower + "]*" + contraction +  //
         "|[" + n + "]{1,3}" +                                              //
         "| ?[^" + s + l + n + "]+[\\r\\n/]*" +  //
         "|[" + s + "]*[\\r\\n]+" +              //
         "|[" + s + "]+(?![^" + s + "])" +       //
         "|[" + s + "]+";
}

bool is_added(char32_t c) {
  if (c < 0x10000 && !(kBmpPages.bits[c >> 14] >> (c >> 8 & 63) & 1)) return false;
  return c >= kAdded[0].lo && in(kAdded, c);
}

bool has_added(std::string_view valid_utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(valid_utf8.data());
  const std::size_t n = valid_utf8.size();
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (!(w & 0x8080808080808080ull)) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0xE0) {  // ASCII, two-byte sequences (below U+0800) and continuation bytes
      ++i;
      continue;
    }
    const std::size_t len = c < 0xF0 ? 3 : 4;
    if (i + len > n) return false;  // cut short: not valid UTF-8, nothing to find
    char32_t cp;
    if (len == 3) {
      cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      i += 3;
      if (cp > kLastAddedBmp) continue;
    } else {
      cp = (c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
      i += 4;
    }
    if (is_added(cp)) return true;
  }
  return false;
}

}  // namespace bpe::o200k
