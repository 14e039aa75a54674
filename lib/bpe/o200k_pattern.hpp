#pragma once
// The o200k_base pre-tokenizer expression, in PCRE2 syntax (UTF + UCP).
//
// PCRE2 10.42 classifies code points by Unicode 14; the reference's regex engine uses
// Unicode 16. Between the two, only code points that were unassigned (Cn) in 14 changed
// class, so the classes agree everywhere except on those (the additions). The expression
// comes in two forms: with the additions written into its classes, exact for any text,
// and without them, equally exact for text that holds none of them and three times
// faster, since PCRE2 tests explicit ranges one by one for every character.

#include <string>
#include <string_view>

namespace bpe::o200k {

enum class Form { Unicode14, Unicode16 };

// Bodies of the expression's character classes (no brackets), so that tests can check
// them code point by code point against the reference's Unicode 16 tables.
struct Classes {
  std::string letters;  // L
  std::string numbers;  // N
  std::string upper;    // Lu Lt Lm Lo M: the leading part of a word
  std::string lower;    // Ll Lm Lo M: the rest of a word
  std::string space;    // White_Space
};
Classes classes(Form form);

std::string pattern(Form form);

// Whether the additions hold this code point.
bool is_added(char32_t c);
// Whether valid UTF-8 text holds a code point of the additions.
bool has_added(std::string_view valid_utf8);

}  // namespace bpe::o200k
