/*
 * Walks JSON text without building a value, to learn whether it would be accepted and whether
 * reading it would change anything, and writes accepted text back in compact form. Checker moves
 * the inherited cursor through the grammar, raises flags on the way and throws at the first
 * refusal; check_lossy and check_lossy_member turn that throw into an error result. compact_lossy
 * is a separate pass that tests no grammar and relies on every string being closed and every
 * escape complete, so one of the checks must have accepted the text first.
 */
#include "jsonio/lossy_check.hpp"

#include <cstring>
#include <utility>

#include "jsonio/checked_walk.hpp"
#include "jsonio/lossy_scan.hpp"
#include "jsonio/number_text.hpp"
#include "jsonio/plain_run.hpp"
#include "jsonio/utf8.hpp"

namespace jsonio {
namespace {

using detail::refuse;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool is_high_surrogate(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// After "\u" and a high surrogate's four digits at `p`: whether a low surrogate escape
// follows, which makes the two one code point (parse_lossy's rule).
bool low_follows(const char* p, const char* end) {
  // The length test has to come first: the six bytes are the backslash, the u and the four digits
  // that hex4 reads without a bound.
  return end - p >= 6 && p[0] == '\\' && p[1] == 'u' && is_low_surrogate(hex4(p + 2));
}

// Walks the text as LossyParser reads it, building nothing.
class Checker : detail::LossyScan {
 public:
  Checker(std::string_view text, int depth, std::string_view member = {})
      : LossyScan(text, depth), outer_(depth), members_at_(depth), start_(text.data()), member_name_(member) {}

  LossyCheck document() {
    p_ = detail::skip_bom(p_, end_);
    skip_ws();
    value();
    skip_ws();
    if (p_ != end_) refuse();
    result_.line_breaks = line_breaks_;
    return result_;
  }

  // The member found by its name, once document() has accepted the text.
  LossyMember member() const { return {result_, found_offset_, found_length_, found_}; }

 private:
  // Stays at the starting depth, while members_at_ moves when a named member is read, so the name
  // is compared only with keys of the outermost object.
  const int outer_;
  // The depth whose value string_members speaks of, and where that verdict goes.
  int members_at_;
  LossyCheck result_;
  LossyCheck* into_ = &result_;
  const char* const start_;
  const std::string_view member_name_;
  LossyCheck found_;
  std::size_t found_offset_ = 0;
  std::size_t found_length_ = 0;

  // The value of a top-level member named as asked: checked as the rest, its own flags kept.
  void named_member_value() {
    // The flags raised so far are set aside and cleared, so that what this value raises can be
    // told apart. Afterwards both are joined with or, since a repair inside the member is also one
    // in the whole text.
    const bool repairs = result_.repairs;
    const bool line_breaks = line_breaks_;
    result_.repairs = false;
    line_breaks_ = false;
    LossyCheck* into = std::exchange(into_, &found_);
    const int members_at = std::exchange(members_at_, depth_);
    // Starting afresh lets a later member of the same name replace the verdict of an earlier one,
    // so the last counts.
    found_ = {};
    const char* at = p_;
    value();
    found_offset_ = static_cast<std::size_t>(at - start_);
    found_length_ = static_cast<std::size_t>(p_ - at);
    found_.repairs = result_.repairs;
    found_.line_breaks = line_breaks_;
    result_.repairs = repairs || result_.repairs;
    line_breaks_ = line_breaks || line_breaks_;
    into_ = into;
    members_at_ = members_at;
  }

  void value() {
    if (p_ == end_) refuse();
    switch (*p_) {
      case '{': object(); return;
      case '[': array(); return;
      case '"': ++p_; string(); return;
      case 't': word("true"); return;
      case 'f': word("false"); return;
      case 'n': word("null"); return;
      default: number();
    }
  }

  void array() {
    if (depth_ == members_at_) into_->string_members = false;
    elements(']', [&] { value(); });
  }

  void object() {
    // Read before elements() raises depth_, so it compares the level this object sits in, not the
    // level of its members.
    const bool top = depth_ == members_at_;
    // True until a member disproves it, so an empty object counts as having only string members.
    if (top) into_->string_members = true;
    const bool outermost = depth_ == outer_ && !member_name_.empty();
    elements('}', [&] {
      const char* key = p_;
      expect('"');
      string();
      const bool named = outermost && string_reads_as({key, static_cast<std::size_t>(p_ - key)}, member_name_);
      skip_ws();
      expect(':');
      skip_ws();
      if (top && (p_ == end_ || *p_ != '"')) into_->string_members = false;
      if (named) named_member_value();
      else value();
    });
  }

  // After the opening quote, past the closing one.
  void string() {
    for (;;) {
      p_ = detail::skip_plain_ascii(p_, end_);
      // Byte by byte up to and past the next byte that is not plain ASCII.
      for (;;) {
        if (p_ == end_) refuse();
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
          ++p_;
          return;
        }
        if (c == '\\') {
          escape();
          break;
        }
        if (c >= 0x80) {
          Utf8Step step = utf8_step({p_, static_cast<std::size_t>(end_ - p_)});
          // Noted, not refused. The step past the bad part is the same one the reader takes, so
          // both go on from the same byte.
          if (!step.valid) result_.repairs = true;
          p_ += step.length;
          break;
        }
        if (c < 0x20) refuse();  // a control character
        ++p_;
      }
    }
  }

  void escape() {
    ++p_;  // the backslash
    if (p_ == end_) refuse();
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return;
      case 'u': break;
      default: refuse();
    }
    if (end_ - p_ < 4) refuse();
    long cp = hex4(p_);
    if (cp < 0) refuse();
    p_ += 4;
    if (is_high_surrogate(cp)) {
      if (low_follows(p_, end_)) {
        p_ += 6;
        return;
      }
      result_.repairs = true;
      return;
    }
    if (is_low_surrogate(cp)) result_.repairs = true;
  }

  void number() {
    const char* start = p_;
    number_sign();
    // Nothing more is taken after a leading zero, so 012 ends at the 0 and the caller refuses the
    // 1.
    if (*p_ == '0') ++p_;
    else digits();
    number_tail();
    // The form is right by now and only the size is left to judge: 1e400 is refused, while 1e-400
    // passes because it reads as zero.
    if (number_refused({start, static_cast<std::size_t>(p_ - start)})) refuse();
  }
};

}  // namespace

rt::Result<LossyCheck, LossyError> check_lossy(std::string_view text, int depth) {
  try {
    return Checker(text, depth).document();
  } catch (const detail::LossyRefused& r) {
    return rt::err(r.why);
  }
}

rt::Result<LossyMember, LossyError> check_lossy_member(std::string_view text, std::string_view name) {
  try {
    Checker checker(text, 0, name);
    (void)checker.document();
    return checker.member();
  } catch (const detail::LossyRefused& r) {
    return rt::err(r.why);
  }
}

std::string compact_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = detail::skip_bom(text.data(), text.data() + text.size());
  const char* end = text.data() + text.size();
  while (p != end) {
    const char c = *p;
    if (is_space(c)) {
      ++p;
      continue;
    }
    // Outside strings, accepted text holds only brackets, commas, colons, numbers and literals,
    // which stay apart without blanks, so each byte can be copied as it comes.
    if (c != '"') {
      out.push_back(c);
      ++p;
      continue;
    }
    // A string: copied up to its closing quote, with parse_lossy's replacements.
    out.push_back('"');
    ++p;
    while (*p != '"') {
      auto b = static_cast<unsigned char>(*p);
      if (b == '\\') {
        // Both bytes go together, so the quote in an escaped quote is not taken for the end of the
        // string.
        if (p[1] != 'u') {
          out.append(p, 2);
          p += 2;
          continue;
        }
        long cp = hex4(p + 2);
        if (is_high_surrogate(cp) && low_follows(p + 6, end)) {
          out.append(p, 12);
          p += 12;
        } else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
          out.append("\\ufffd");
          p += 6;
        } else {
          out.append(p, 6);
          p += 6;
        }
      } else if (b >= 0x80) {
        Utf8Step step = utf8_step({p, static_cast<std::size_t>(end - p)});
        if (step.valid) out.append(p, step.length);
        else out.append(kReplacementCharacter);
        p += step.length;
      } else {
        out.push_back(*p);
        ++p;
      }
    }
    out.push_back('"');
    ++p;
  }
  return out;
}

}  // namespace jsonio
