// The expression's character classes, and the hand splitter's table of them, against the
// reference's Unicode 16 tables, code point by code point (unicode16_classes.mjs prints
// them from gpt-tokenizer's data).
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <tuple>
#include <vector>

#include "bpe/char_class.hpp"
#include "bpe/o200k_pattern.hpp"
#include "bpe/utf8.hpp"
#include "reference.hpp"

namespace {

namespace o200k = bpe::o200k;
constexpr char32_t kCodePoints = 0x110000;

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c < kCodePoints); }

// Every scalar value once, in order, and where each one starts.
struct AllCodePoints {
  std::string text;
  std::vector<std::size_t> start;  // by code point; unused for surrogates
  std::vector<char32_t> at;        // the code point starting at each byte offset
  AllCodePoints() : start(kCodePoints + 1) {
    for (char32_t c = 0; c < kCodePoints; ++c) {
      start[c] = text.size();
      if (is_scalar(c)) bpe::append_utf8(text, c);
    }
    start[kCodePoints] = text.size();
    at.assign(text.size(), 0);
    for (char32_t c = 0; c < kCodePoints; ++c)
      if (is_scalar(c)) at[start[c]] = c;
  }
};

const AllCodePoints& all() {
  static const AllCodePoints a;
  return a;
}

// Membership of every code point in the PCRE2 class [body], by runs of `[body]+`.
std::vector<bool> members(const std::string& body) {
  const std::string pattern = "[" + body + "]+";
  int error;
  PCRE2_SIZE offset;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  std::vector<bool> in(kCodePoints, false);
  if (!code) return in;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* match = pcre2_match_data_create(1, nullptr);
  const auto& a = all();
  std::size_t from = 0;
  // The subject is valid by construction; checking it on every call would be quadratic.
  while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(a.text.data()), a.text.size(), from, PCRE2_NO_UTF_CHECK, match,
                     nullptr) > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    for (char32_t c = a.at[ov[0]]; c < kCodePoints && a.start[c] < ov[1]; ++c)
      if (is_scalar(c)) in[c] = true;
    from = ov[1];
  }
  pcre2_match_data_free(match);
  pcre2_code_free(code);
  return in;
}

std::vector<bool> reference_members(const nlohmann::json& ranges) {
  std::vector<bool> in(kCodePoints, false);
  for (const auto& r : ranges)
    for (char32_t c = r.at(0).get<char32_t>(); c <= r.at(1).get<char32_t>(); ++c) in[c] = true;
  return in;
}

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(UnicodeClasses, MatchTheReferenceTablesAndDifferOnlyOnTheAdditions) {
  const auto reference = nlohmann::json::parse(bpe_test::run_node("unicode16_classes.mjs", ""));
  const o200k::Classes exact = o200k::classes(o200k::Form::Unicode16);
  const o200k::Classes fast = o200k::classes(o200k::Form::Unicode14);
  namespace cls = bpe::char_class;
  const std::tuple<const char*, std::string o200k::Classes::*, std::uint8_t> fields[] = {
      {"letters", &o200k::Classes::letters, cls::kLetter}, {"numbers", &o200k::Classes::numbers, cls::kNumber},
      {"upper", &o200k::Classes::upper, cls::kUpper},      {"lower", &o200k::Classes::lower, cls::kLower},
      {"space", &o200k::Classes::space, cls::kSpace},
  };
  std::vector<bool> differs(kCodePoints, false);
  for (const auto& [name, field, bit] : fields) {
    const auto want = reference_members(reference.at(name));
    const auto got_exact = members(exact.*field);
    const auto got_fast = members(fast.*field);
    int reported = 0;
    for (char32_t c = 0; c < kCodePoints && reported < 10; ++c) {
      if (!is_scalar(c)) continue;
      if (got_exact[c] != want[c]) {
        ++reported;
        ADD_FAILURE() << name << " (exact form) " << (want[c] ? "lacks " : "has ") << hex(c);
      }
      if (got_fast[c] != want[c]) differs[c] = true;
      // The hand splitter's table, generated from the exact form, must agree as well.
      if (static_cast<bool>(cls::of(c) & bit) != want[c]) {
        ++reported;
        ADD_FAILURE() << name << " (hand splitter's table) " << (want[c] ? "lacks " : "has ") << hex(c);
      }
    }
  }
  // The fast form is used only for texts without additions, so it may differ on them alone,
  // and every addition must be one that makes a difference.
  int reported = 0;
  for (char32_t c = 0; c < kCodePoints && reported < 10; ++c) {
    if (!is_scalar(c) || differs[c] == o200k::is_added(c)) continue;
    ++reported;
    ADD_FAILURE() << hex(c)
                  << (differs[c] ? " is classed differently but not among the additions"
                                 : " is among the additions but classed alike");
  }
}

TEST(UnicodeClasses, TextsAreFoundToHoldAnAdditionExactlyWhenOneIsInThem) {
  for (char32_t c = 0; c < kCodePoints; ++c) {
    if (!is_scalar(c)) continue;
    std::string text = "ab ";
    bpe::append_utf8(text, c);
    text += "\xC3\xA9 xyz";  // a two-byte character after it, and ASCII
    ASSERT_EQ(o200k::has_added(text), o200k::is_added(c)) << hex(c);
    // The encoder learns the same while it makes text valid, before and after a repair.
    for (const std::string& t : {text, "\xE4\xB8" + text, text + "\xF0\x9F"}) {
      std::string scratch;
      bool added = !o200k::is_added(c);
      const std::string_view valid = bpe::valid_utf8(t, scratch, o200k::is_added, added);
      ASSERT_EQ(added, o200k::is_added(c)) << hex(c) << " in " << testing::PrintToString(t);
      ASSERT_EQ(o200k::has_added(valid), added) << hex(c);
    }
  }
  EXPECT_FALSE(o200k::has_added(""));
  std::string scratch;
  bool added = true;
  EXPECT_EQ(bpe::valid_utf8("", scratch, o200k::is_added, added), "");
  EXPECT_FALSE(added);
}

}  // namespace
