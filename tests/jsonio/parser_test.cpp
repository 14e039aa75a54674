/*
 * Checks jsonio::parse, a strict reader whose values keep member order, duplicate keys, the kind
 * of each number and the place where a value ends. Refused texts are compared by their whole
 * display string, so wording, line and column are all fixed by the table. The remaining tests look
 * into the parsed value itself, and the last one holds the nesting limit.
 */
#include "jsonio/parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using jsonio::NumberKind;
using jsonio::Type;

// `display` is the complete error text, message and position together.
struct BadText {
  std::string text;
  std::string display;
};

// Holds no state; it only hands each table row to the test below.
class ParserRejects : public ::testing::TestWithParam<BadText> {};

TEST_P(ParserRejects, WithMessageAndPosition) {
  auto r = jsonio::parse(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().display(), GetParam().display) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserRejects,
    ::testing::Values(
        BadText{"", "EOF while parsing a value at line 1 column 0"},
        BadText{"   \n  ", "EOF while parsing a value at line 2 column 2"},
        BadText{"{} x", "trailing characters at line 1 column 4"},
        BadText{"{}{}", "trailing characters at line 1 column 3"},
        BadText{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        BadText{"[1,2", "EOF while parsing a list at line 1 column 4"},
        BadText{"[1,]", "trailing comma at line 1 column 4"},
        BadText{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        BadText{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        BadText{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        BadText{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        BadText{"{1:2}", "key must be a string at line 1 column 2"},
        BadText{"nul", "EOF while parsing a value at line 1 column 3"},
        BadText{"nulx", "expected ident at line 1 column 4"},
        BadText{"\"abc", "EOF while parsing a string at line 1 column 4"},
        BadText{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        BadText{"\"\\x\"", "invalid escape at line 1 column 3"},
        BadText{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        BadText{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        BadText{"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
        BadText{"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        BadText{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        BadText{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        BadText{"01", "invalid number at line 1 column 2"},
        BadText{"-", "EOF while parsing a value at line 1 column 1"},
        BadText{"-x", "invalid number at line 1 column 2"},
        BadText{"1.", "EOF while parsing a value at line 1 column 2"},
        BadText{"1.e5", "invalid number at line 1 column 3"},
        BadText{"1e400", "number out of range at line 1 column 5"},
        BadText{"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        BadText{"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"}));

TEST(Parser, KeepsMembersInDocumentOrderWithDuplicates) {
  auto r = jsonio::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r.ok());
  // Members are a sequence of pairs, not a map, so they are reached by index and both "b" entries
  // stay. Which one wins is settled later, when the value is converted for writing.
  const auto& m = r->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  EXPECT_EQ(m[2].second.as_number().u, 3u);
}

TEST(Parser, NumbersKeepTheirKindAndExactValue) {
  struct Case {
    const char* text;
    NumberKind kind;
  };
  // The pairs straddle the integer limits: 2^64-1 is the last Unsigned and -2^63 the last
  // Negative, and one step beyond either is a Float. A fraction or exponent makes a Float even
  // when the value is whole, as in 1e3. "-0" is a Float because an integer has no negative zero;
  // parse_lossy reads it as the integer 0.
  for (Case c : {Case{"0", NumberKind::Unsigned}, Case{"18446744073709551615", NumberKind::Unsigned},
                 Case{"18446744073709551616", NumberKind::Float}, Case{"-1", NumberKind::Negative},
                 Case{"-9223372036854775808", NumberKind::Negative}, Case{"-9223372036854775809", NumberKind::Float},
                 Case{"-0", NumberKind::Float}, Case{"1.5", NumberKind::Float}, Case{"1e3", NumberKind::Float},
                 Case{"1E-400", NumberKind::Float}}) {
    auto r = jsonio::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    ASSERT_EQ(r->type(), Type::Number);
    EXPECT_EQ(r->as_number().kind, c.kind) << c.text;
  }
  // Kind alone would not show a loss of digits: passed through a double, 2^64-1 would round up to
  // 2^64.
  EXPECT_EQ(jsonio::parse("18446744073709551615")->as_number().u, 18446744073709551615ull);
  EXPECT_EQ(jsonio::parse("-9223372036854775808")->as_number().i, INT64_MIN);
}

TEST(Parser, DecodesEscapesAndKeepsUtf8) {
  auto r = jsonio::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000é")");
  ASSERT_TRUE(r.ok());
  // The NUL is added as its own string, because a string built from a plain literal stops at the
  // first NUL.
  EXPECT_EQ(r->as_string(), std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80") + std::string(1, '\0') + "é");
}

TEST(Parser, RecordsWhereEachValueEnds) {
  auto r = jsonio::parse("{\n  \"port\": \"x\",\n  \"list\": [1]\n}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->members()[0].second.end().line, 2u);
  EXPECT_EQ(r->members()[0].second.end().column, 13u);
  EXPECT_EQ(r->members()[1].second.end().column, 13u);
  EXPECT_EQ(r->end().line, 4u);
  EXPECT_EQ(r->end().column, 1u);
}

TEST(Parser, LimitsNesting) {
  // 127 levels pass and 128 fail, one level fewer than parse_lossy accepts.
  std::string ok_depth(127, '[');
  ok_depth += std::string(127, ']');
  EXPECT_TRUE(jsonio::parse(ok_depth).ok());
  std::string too_deep(128, '[');
  too_deep += std::string(128, ']');
  auto r = jsonio::parse(too_deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // Far deeper input must fail the same way instead of exhausting the stack.
  EXPECT_FALSE(jsonio::parse(std::string(100000, '[')).ok());
}

}  // namespace
