#pragma once
// How the server dialog writes an argument list back into its one-line field: each
// argument in single quotes, a single quote inside written as quote, backslash, quote,
// quote. Splitting that line must give the list back.

#include <string>
#include <vector>

namespace testing_support {

inline std::string quote_args(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : w) {
      if (c == '\'') line += "'\\''";
      else line += c;
    }
    line += '\'';
  }
  return line;
}

}  // namespace testing_support
