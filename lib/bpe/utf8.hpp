#pragma once
// Valid UTF-8 for the pre-tokenizer, which matches without checking.

#include <cstdint>
#include <string>
#include <string_view>

namespace bpe {

// `text` itself when it is valid UTF-8; otherwise a copy in `scratch` with each maximal
// ill-formed subpart replaced by one U+FFFD (as a lossy decoder does: WHATWG's, Rust's
// from_utf8_lossy), and a view of that copy. Text cut mid-character ends in one U+FFFD.
std::string_view valid_utf8(std::string_view text, std::string& scratch);
// The same, and in the same pass over the text, whether `flag` holds for one of its scalar
// values: `flag` is asked about values of U+0800 and above (those of three or four bytes),
// until it first holds. A second pass over the text costs as much as this one.
std::string_view valid_utf8(std::string_view text, std::string& scratch, bool (*flag)(char32_t), bool& flagged);

// Unicode scalar values of valid UTF-8 text.
std::uint64_t count_scalars(std::string_view valid);

// Appends the UTF-8 form of scalar value `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace bpe
