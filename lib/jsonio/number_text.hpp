#pragma once
// Lexical helpers shared by the readers of outside JSON text: the value of four hex digits
// and the range of a number as nlohmann reads it.

#include <string_view>

namespace jsonio {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p`, or -1.
inline long hex4(const char* p) {
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// For a number (RFC 8259 grammar) that from_chars found out of range: true when it is too
// large (nlohmann refuses what reads as infinity), false when too small (it reads as zero).
bool beyond_double(std::string_view number);

// Whether nlohmann refuses the number: only one that reads as a double out of range.
bool number_refused(std::string_view number);

}  // namespace jsonio
