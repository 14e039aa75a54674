#pragma once
// Case folding for protocol text (header names, schemes, media types, auth schemes):
// ASCII letters only, whatever the process locale says, so a byte of UTF-8 is never
// touched and "I" never becomes a dotless i.

#include <string>
#include <string_view>

namespace rt {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace rt
