// Repair of ill-formed UTF-8 before matching, one U+FFFD per maximal ill-formed subpart.
#include <gtest/gtest.h>

#include <string>

#include "bpe/utf8.hpp"

namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Repair, ValidTextIsUsedInPlace) {
  for (std::string text :
       {std::string(), std::string("plain ascii text, long enough for the wide steps"),
        std::string("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 mixed \xEF\xBF\xBD"), std::string("nul \0 inside", 12)}) {
    std::string scratch;
    std::string_view out = bpe::valid_utf8(text, scratch);
    EXPECT_EQ(out.data(), text.data());
    EXPECT_EQ(out.size(), text.size());
  }
}

TEST(Utf8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    std::string in, out;
  };
  const std::string r = R;
  const Case cases[] = {
      // The Unicode standard's own example (chapter 3, U+FFFD substitution).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\x80", r},                          // a lone continuation byte
      {"ab\xC3", "ab" + r},                 // cut after the lead byte
      {"ab\xE2\x82", "ab" + r},             // cut inside a three-byte sequence
      {"\xF0\x9F\x98", r},                  // cut inside a four-byte sequence
      {"\xF0\x9F\x98 x", r + " x"},         // broken off by ASCII
      {"\xC0\xAF", r + r},                  // overlong: C0 is never a lead byte
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\xFF", r + r},                  // bytes that never start a sequence
      {"\xE4\xBD\xA0\xE5\xA5\xBD\x80\xE4\xB8", "\xE4\xBD\xA0\xE5\xA5\xBD" + r + r},
      {"0123456789abcdef\xC3(", "0123456789abcdef" + r + "("},  // past the wide ASCII steps
      // Broken off or cut right after a run of well-formed two- and three-byte sequences.
      {"\xC3\xA9\xD0\xB4\xC3", "\xC3\xA9\xD0\xB4" + r},
      {"\xE4\xB8\xAD\xE0\xB8\x81\xE4\xB8", "\xE4\xB8\xAD\xE0\xB8\x81" + r},
      {"\xE4\xB8\xAD\xED\xBF\xBF\xEF\xBF", "\xE4\xB8\xAD" + r + r + r + r},
      {"\xD0\xB4\xE4\xB8\xAD\xF0\x9F\x98\x80\xEA\x80", "\xD0\xB4\xE4\xB8\xAD\xF0\x9F\x98\x80" + r},
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(bpe::valid_utf8(c.in, scratch), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Repair, ScalarValuesAreCountedNotBytes) {
  EXPECT_EQ(bpe::count_scalars(""), 0u);
  EXPECT_EQ(bpe::count_scalars("abc"), 3u);
  EXPECT_EQ(bpe::count_scalars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(bpe::count_scalars("\xE4\xB8\xAD\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
