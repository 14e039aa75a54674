#include "rt/ascii.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowersOnlyAsciiLetters) {
  EXPECT_EQ(rt::ascii_lower("Content-Type: TEXT/Event-Stream; Charset=UTF-8"),
            "content-type: text/event-stream; charset=utf-8");
  // Bytes of UTF-8 ("É", "İ") pass unchanged; so do the neighbours of the letter ranges.
  EXPECT_EQ(rt::ascii_lower("\xC3\x89\xC4\xB0@[`{Z"), "\xC3\x89\xC4\xB0@[`{z");
  EXPECT_EQ(rt::ascii_lower(""), "");
}

TEST(Ascii, EqualsIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"WWW-Authenticate", "www-authenticate", true},
      {"Bearer", "bEARER", true},
      {"", "", true},
      {"host", "hos", false},
      {"a", "b", false},
      {"@", "`", false},            // 0x40 and 0x60 differ by the case bit but are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, so not folded
  };
  for (const Case& c : cases) EXPECT_EQ(rt::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
