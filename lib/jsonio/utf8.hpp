#pragma once
// UTF-8 helpers for text that comes from outside (files, child processes, peers).

#include <cstddef>
#include <string>
#include <string_view>

namespace jsonio {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not well formed).
std::size_t utf8_sequence_length(std::string_view s);

// What the lossy rule takes from the start of `s` (not empty, s[0] >= 0x80) in one step:
// a whole well-formed sequence, or one maximal ill-formed subpart (at least one byte),
// which becomes one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view s);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed part replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommendation, which Rust's from_utf8_lossy follows).
std::string utf8_lossy(std::string_view s);

void append_utf8(std::string& out, unsigned code_point);

// The longest start of valid UTF-8 text `s` that has at most `max_bytes` bytes and ends
// between two code points.
std::string_view utf8_head(std::string_view s, std::size_t max_bytes);

}  // namespace jsonio
