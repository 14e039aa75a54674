/*
 * Checks, repairs, encodes and cuts UTF-8 text. scan() judges one sequence that starts with a
 * non-ASCII byte; utf8_sequence_length() and utf8_step() turn its result into a length, and the
 * loops in is_valid_utf8() and utf8_lossy() advance by it. Those loops step over ASCII bytes
 * themselves.
 */
#include "jsonio/utf8.hpp"

namespace jsonio {
namespace {

// Length of the valid prefix of a sequence starting at s[0] (a lead byte >= 0x80),
// and whether it is complete. The prefix is the maximal subpart the lossy decoder skips.
struct Scan {
  std::size_t valid_prefix;
  bool complete;
};

// `s` must not be empty, since the lead byte is read without a check.
Scan scan(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(0);
  std::size_t need;
  // Narrower bounds after some lead bytes exclude overlong forms, surrogates and values above
  // U+10FFFF. For ED A0 80 (U+D800) the limit is 9F, so A0 fails and the valid prefix is 1.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) { need = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 3;
  else if (c == 0xED) { need = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 3;
  else if (c == 0xF0) { need = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else if (c == 0xF4) { need = 4; hi = 0x8F; }
  else return {0, false};
  std::size_t k = 1;
  for (; k < need; ++k) {
    // The text ends inside the sequence: E2 82 alone gives a prefix of 2, which utf8_lossy()
    // replaces as one unit.
    if (k >= s.size()) return {k, false};
    unsigned char x = b(k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return {k, false};
  }
  return {need, true};
}

}  // namespace

Utf8Step utf8_step(std::string_view s) {
  Scan r = scan(s);
  if (r.complete) return {r.valid_prefix, true};
  // A byte that cannot start a sequence has prefix 0; counting it as 1 keeps the loop in
  // utf8_lossy() moving.
  return {r.valid_prefix == 0 ? 1 : r.valid_prefix, false};
}

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s[0]) < 0x80) return 1;
  Scan r = scan(s);
  return r.complete ? r.valid_prefix : 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    Utf8Step step = utf8_step(s.substr(i));
    if (step.valid) out.append(s.substr(i, step.length));
    else out.append(kReplacementCharacter);
    i += step.length;
  }
  return out;
}

// The caller must pass a valid code point; surrogates are not filtered. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The result is a view into `s`. With bytes 61 E2 82 AC and a limit of 3, the cut moves back from
// AC over 82 to E2, leaving only 61.
std::string_view utf8_head(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the code point before it.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace jsonio
