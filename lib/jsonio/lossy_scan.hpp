#pragma once
// The steps of the lossy JSON grammar that its reader (lossy_parser.cpp) and its checker
// (lossy_check.cpp) share: one cursor over the text, white space, literals, the bracketed
// lists with their depth cap and the parts of a number. Kept in one place so that what the
// checker lets pass on as text is exactly what the reader would have read.

#include <cstring>
#include <string_view>

#include "jsonio/lossy_parser.hpp"
#include "jsonio/number_text.hpp"

namespace jsonio::detail {

struct LossyRefused {
  LossyError why;
};

[[noreturn]] inline void refuse(LossyError why = LossyError::Invalid) { throw LossyRefused{why}; }

inline const char* skip_bom(const char* p, const char* end) {
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) return p + 3;
  return p;
}

class LossyScan {
 protected:
  LossyScan(std::string_view text, int depth) : p_(text.data()), end_(text.data() + text.size()), depth_(depth) {}

  const char* p_;
  const char* end_;
  int depth_;
  // White space outside strings held a line feed or a carriage return.
  bool line_breaks_ = false;

  void skip_ws() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t') {
        ++p_;
      } else if (c == '\n' || c == '\r') {
        line_breaks_ = true;
        ++p_;
      } else {
        return;
      }
    }
  }

  // Refuses unless `c` is next, and steps past it.
  void expect(char c) {
    if (p_ == end_ || *p_ != c) refuse();
    ++p_;
  }

  void word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) refuse();
    p_ += w.size();
  }

  // The items of an array or the members of an object, from the opening bracket on:
  // `one` reads each, and commas part them up to `close`.
  template <class ReadOne>
  void elements(char close, ReadOne one) {
    if (++depth_ > kLossyMaxDepth) refuse(LossyError::TooDeep);
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      --depth_;
      return;
    }
    for (;;) {
      one();
      skip_ws();
      if (p_ == end_ || *p_ != ',') break;
      ++p_;
      skip_ws();
    }
    expect(close);
    --depth_;
  }

  void digits() {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }

  // A number's sign and the first digit of its integer part; the caller reads the rest of it.
  bool number_sign() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) refuse();
    return negative;
  }

  // After a number's integer part: its fraction and exponent, if any. True when it had neither.
  bool number_tail() {
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) refuse();
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) refuse();
      digits();
    }
    return integral;
  }
};

}  // namespace jsonio::detail
