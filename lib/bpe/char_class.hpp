#pragma once
// What the o200k_base expression's character classes say of each code point, as bits,
// from a table that tools/make_class_table.cpp generates at build time by asking PCRE2
// with the exact form's classes (o200k_pattern.hpp), so that both agree on every code
// point.

#include <cstddef>
#include <cstdint>

namespace bpe::char_class {

enum : std::uint8_t {
  kLetter = 1,  // L
  kNumber = 2,  // N
  kUpper = 4,   // Lu Lt Lm Lo M: what may lead a word
  kLower = 8,   // Ll Lm Lo M: what a word goes on with
  kSpace = 16,  // White_Space
  kBreak = 32,  // \r and \n
};

// Code points per block of the second stage.
inline constexpr std::size_t kBlock = 256;

namespace table {
extern const std::uint16_t kStage1[];
extern const std::uint8_t kStage2[];
}  // namespace table

// The bits of scalar value `c`.
inline std::uint8_t of(char32_t c) { return table::kStage2[std::size_t{table::kStage1[c >> 8]} << 8 | (c & 0xFF)]; }

}  // namespace bpe::char_class
