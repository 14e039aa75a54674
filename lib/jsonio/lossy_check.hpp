#pragma once
// Outside JSON text checked without building it, for text that is passed on as it came.
// check_lossy accepts exactly what parse_lossy reads (the same grammar, depth cap and
// number range) and tells whether reading it would replace anything; compact_lossy writes
// an accepted text back on one line with those replacements made, so whoever reads the
// copy builds what parse_lossy would have built from the original. Calls share nothing.

#include <string>
#include <string_view>

#include "jsonio/lossy_parser.hpp"
#include "rt/result.hpp"

namespace jsonio {

struct LossyCheck {
  // parse_lossy would replace something: ill-formed UTF-8, a lone surrogate escape.
  bool repairs = false;
  // White space outside strings holds a line feed or a carriage return.
  bool line_breaks = false;
  // The value is an object and every one of its member values is a string.
  bool string_members = false;
};

// `depth`: the levels of arrays and objects the text sits in already, which count toward
// kLossyMaxDepth as they would in the whole text. A leading BOM is skipped, as parse_lossy
// skips it.
rt::Result<LossyCheck, LossyError> check_lossy(std::string_view text, int depth = 0);

// check_lossy of the whole text and, in the same walk, of the value of its last top-level
// member `name` (plain ASCII, matched as the reader reads keys, escapes included), as
// check_lossy(value, 1) would say of it: a large message's result is found and checked
// without walking it twice. `length` is 0 when the text is no object or has no such member.
struct LossyMember {
  LossyCheck whole;
  std::size_t offset = 0;  // of the member's value in the text, without blanks around it
  std::size_t length = 0;
  LossyCheck member;
};
rt::Result<LossyMember, LossyError> check_lossy_member(std::string_view text, std::string_view name);

// For a text check_lossy accepted: the same value without white space outside strings,
// each ill-formed UTF-8 part written as U+FFFD and each lone surrogate escape as "\ufffd".
std::string compact_lossy(std::string_view text);

}  // namespace jsonio
