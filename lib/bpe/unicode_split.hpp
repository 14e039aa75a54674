#pragma once
// The o200k_base expression's pieces cut by hand over any valid UTF-8, for the text the
// ASCII scanner (ascii_split.hpp) leaves: a general regex engine spends most of its time
// on such text trying alternatives and classes one by one.
//
// The expression, with L letters, N numbers, U what may lead a word, W what a word goes
// on with, S white space and C the contractions (?i:'s|'t|'re|'ve|'m|'ll|'d):
//   [^\r\n L N]?U*W+C? | [^\r\n L N]?U+W*C? | N{1,3} | ' '?[^S L N]+[\r\n/]* | S*[\r\n]+
//   | S+(?!\S) | S+
// matched leftmost-first, as a backtracking engine does. U and W overlap (Lm, Lo and the
// marks are in both), so which alternative wins is worked out below from the runs the
// backtracking would try, in the order it would try them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bpe/char_class.hpp"

namespace bpe::unicode {

namespace detail {

namespace cls = char_class;

struct Char {
  std::uint8_t bits;
  std::uint8_t len;
};

// The character at s[i] (i < n) of valid UTF-8.
inline Char char_at(const unsigned char* s, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return {cls::of(c), 1};
  if (c < 0xE0) return {cls::of(static_cast<char32_t>((c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu))), 2};
  if (c < 0xF0)
    return {cls::of(static_cast<char32_t>((c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu))), 3};
  return {cls::of(static_cast<char32_t>((c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 |
                                        (s[i + 3] & 0x3Fu))),
          4};
}

inline bool word(std::uint8_t b) { return b & (cls::kUpper | cls::kLower); }
// [^\r\n L N]: what may stand before a word.
inline bool head(std::uint8_t b) { return !(b & (cls::kBreak | cls::kLetter | cls::kNumber)); }
// [^S L N]: what a run of symbols is made of.
inline bool symbol(std::uint8_t b) { return !(b & (cls::kSpace | cls::kLetter | cls::kNumber)); }

// Where W* ends from i.
inline std::size_t lower_run(const unsigned char* s, std::size_t n, std::size_t i) {
  while (i < n) {
    const Char c = char_at(s, i);
    if (!(c.bits & cls::kLower)) break;
    i += c.len;
  }
  return i;
}

// The ends of U*W+ and of U+W* from p (0 where one does not match). U* takes its whole
// run first and gives characters back one at a time until W+ can start: right after the
// run when the next character is in W (W+ then takes its whole run), else at the run's
// last character that is in W (W+ then takes that one alone, as the next is not in W).
struct Word {
  std::size_t lead_then_rest;  // U*W+
  std::size_t lead_at_least;   // U+W*
};
inline Word word_at(const unsigned char* s, std::size_t n, std::size_t p) {
  std::size_t q = p, last_lower_end = 0;
  while (q < n) {
    const Char c = char_at(s, q);
    if (!(c.bits & cls::kUpper)) break;
    q += c.len;
    if (c.bits & cls::kLower) last_lower_end = q;
  }
  const std::size_t rest = lower_run(s, n, q);
  if (rest > q) return {rest, rest};
  return {last_lower_end, q > p ? q : 0};
}

// The end of C? from e.
inline std::size_t contraction(const unsigned char* s, std::size_t n, std::size_t e) {
  if (e + 1 >= n || s[e] != '\'') return e;
  const unsigned char a = s[e + 1] | 0x20;
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return e + 2;
  if (s[e + 1] == 0xC5 && e + 2 < n && s[e + 2] == 0xBF) return e + 3;  // U+017F folds to s
  if (e + 2 < n && (a == 'r' || a == 'v' || a == 'l')) {
    const unsigned char b = s[e + 2] | 0x20;
    if ((a == 'l' && b == 'l') || (a != 'l' && b == 'e')) return e + 3;
  }
  return e;
}

}  // namespace detail

// Where the piece that starts at `at` (< text.size()) of valid UTF-8 text ends.
inline std::size_t piece_end(std::string_view text, std::size_t at) {
  using namespace detail;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const Char c0 = char_at(s, at);
  const std::size_t next = at + c0.len;

  // The two word alternatives, each first with the head and then without it.
  if (head(c0.bits)) {
    const Word with = next < n ? word_at(s, n, next) : Word{0, 0};
    if (with.lead_then_rest) return contraction(s, n, with.lead_then_rest);
    const Word without = word(c0.bits) ? word_at(s, n, at) : Word{0, 0};
    if (without.lead_then_rest) return contraction(s, n, without.lead_then_rest);
    if (with.lead_at_least) return contraction(s, n, with.lead_at_least);
    if (without.lead_at_least) return contraction(s, n, without.lead_at_least);
  } else if (word(c0.bits)) {
    const Word without = word_at(s, n, at);
    if (without.lead_then_rest) return contraction(s, n, without.lead_then_rest);
    if (without.lead_at_least) return contraction(s, n, without.lead_at_least);
  }

  // N{1,3}
  if (c0.bits & cls::kNumber) {
    std::size_t e = next;
    for (int k = 1; k < 3 && e < n; ++k) {
      const Char c = char_at(s, e);
      if (!(c.bits & cls::kNumber)) break;
      e += c.len;
    }
    return e;
  }

  // ' '?[^S L N]+[\r\n/]*
  if (symbol(c0.bits) || (s[at] == ' ' && next < n && symbol(char_at(s, next).bits))) {
    std::size_t p = next;
    while (p < n) {
      const Char c = char_at(s, p);
      if (!symbol(c.bits)) break;
      p += c.len;
    }
    while (p < n && (s[p] == '\r' || s[p] == '\n' || s[p] == '/')) ++p;
    return p;
  }

  // S*[\r\n]+ | S+(?!\S) | S+: the whole run first, then back to its last break, or short
  // of its last character when something follows.
  if (c0.bits & cls::kSpace) {
    std::size_t q = at, last_start = at, break_end = 0;
    while (q < n) {
      const Char c = char_at(s, q);
      if (!(c.bits & cls::kSpace)) break;
      if (c.bits & cls::kBreak) break_end = q + 1;
      last_start = q;
      q += c.len;
    }
    if (break_end) return break_end;
    if (q == n || last_start == at) return q;
    return last_start;
  }

  // No alternative matches (make_class_table rules this out): one character.
  return next;
}

}  // namespace bpe::unicode
