#pragma once
// Steps over the plain part of a string's text eight bytes at a time: most of what a
// server sends is ASCII text in strings (descriptions, names, schemas), and a byte loop
// there is where the walks over large answers spend their time. Each step tests whether
// any of the eight bytes needs a closer look; the byte loop that follows decides what
// it is. Never reads at or past `end`.

#include <cstdint>
#include <cstring>

namespace jsonio::detail {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Nonzero exactly when some byte of `w` is zero.
constexpr std::uint64_t any_zero_byte(std::uint64_t w) { return (w - kEachByte) & ~w & kHighBits; }

// Nonzero exactly when some byte of `w` is `b`.
constexpr std::uint64_t any_byte_is(std::uint64_t w, unsigned char b) { return any_zero_byte(w ^ (kEachByte * b)); }

// Past the bytes from `p`, in whole steps of eight, that are neither a quote nor a
// backslash; it stops at or before the first that is.
inline const char* skip_unquoted(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (any_byte_is(w, '"') | any_byte_is(w, '\\')) return p;
    p += 8;
  }
  return p;
}

// The same, stopping also at or before a control character (below 0x20) and a byte of a
// non-ASCII character (0x80 and above).
inline const char* skip_plain_ascii(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t below_space = (w - kEachByte * 0x20) & ~w & kHighBits;
    if (any_byte_is(w, '"') | any_byte_is(w, '\\') | below_space | (w & kHighBits)) return p;
    p += 8;
  }
  return p;
}

}  // namespace jsonio::detail
