#pragma once
// Splits an argument line into words the way a POSIX shell does, without any expansion:
// blanks separate words, quotes group, backslashes escape and "#" between words starts a
// comment that runs to the end of its line.

#include <string>
#include <string_view>
#include <vector>

#include "rt/result.hpp"

namespace app {

inline constexpr std::string_view kMissingClosingQuote = "invalid arguments: missing closing quote";

// The input is UTF-8 and is read one character (Unicode scalar value) at a time. Every
// character that means something here is ASCII, so other characters pass into the words
// untouched. Bytes that are not well-formed UTF-8 are taken one at a time as ordinary
// characters and kept as they are; whoever writes the words out decides how to show them.
// Fails only with kMissingClosingQuote: the text ends inside single or double quotes.
rt::Result<std::vector<std::string>, std::string> args_parse(std::string_view input);

}  // namespace app
