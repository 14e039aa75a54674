#include "jsonio/lossy_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jsonio/lossy_parser.hpp"
#include "support/json_identical.hpp"

namespace {

using jsonio::check_lossy;
using jsonio::check_lossy_member;
using jsonio::compact_lossy;
using jsonio::LossyError;
using jsonio::parse_lossy;
using testing_support::json_identical;

std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

void expect_same_flags(const jsonio::LossyCheck& got, const jsonio::LossyCheck& want, const std::string& text) {
  EXPECT_EQ(got.repairs, want.repairs) << "[" << text << "]";
  EXPECT_EQ(got.line_breaks, want.line_breaks) << "[" << text << "]";
  EXPECT_EQ(got.string_members, want.string_members) << "[" << text << "]";
}

// The walk that also finds the top-level "result" says of the whole text what check_lossy
// says, and of the result's value what check_lossy says of that value where it sits; the
// value it finds is the one the reader keeps.
void expect_member_agrees(const std::string& text) {
  auto found = check_lossy_member(text, "result");
  auto whole = check_lossy(text);
  ASSERT_EQ(found.ok(), whole.ok()) << "[" << text << "]";
  if (!whole.ok()) {
    EXPECT_EQ(found.error(), whole.error()) << "[" << text << "]";
    return;
  }
  expect_same_flags(found->whole, *whole, text);
  auto read = parse_lossy(text);
  ASSERT_TRUE(read.ok()) << "[" << text << "]";
  if (!read->is_object() || !read->contains("result")) {
    EXPECT_EQ(found->length, 0u) << "[" << text << "]";
    return;
  }
  ASSERT_GT(found->length, 0u) << "[" << text << "]";
  ASSERT_LE(found->offset + found->length, text.size());
  const std::string span = text.substr(found->offset, found->length);
  // The value alone, without the blanks around it.
  EXPECT_EQ(std::string(" \t\r\n").find(span.front()), std::string::npos) << "[" << span << "]";
  EXPECT_EQ(std::string(" \t\r\n").find(span.back()), std::string::npos) << "[" << span << "]";
  auto alone = check_lossy(span, 1);
  ASSERT_TRUE(alone.ok()) << "[" << span << "]";
  expect_same_flags(found->member, *alone, span);
  auto value = parse_lossy(span);
  ASSERT_TRUE(value.ok()) << "[" << span << "]";
  EXPECT_TRUE(json_identical(*value, (*read)["result"])) << "[" << span << "] of [" << text << "]";
}

// The checker and the reader must agree on every text: the same verdict, and for an accepted
// text a copy that reads as the same value, on one line.
void expect_agree(const std::string& text, int depth = 0) {
  if (depth == 0) expect_member_agrees(text);
  // The reader sees the text inside `depth` arrays, as a member deep in a message.
  const std::string framed = std::string(static_cast<std::size_t>(depth), '[') + text +
                             std::string(static_cast<std::size_t>(depth), ']');
  auto read = parse_lossy(framed);
  auto checked = check_lossy(text, depth);
  ASSERT_EQ(checked.ok(), read.ok()) << "[" << text << "] at depth " << depth;
  if (!read.ok()) {
    EXPECT_EQ(checked.error(), read.error()) << "[" << text << "]";
    return;
  }
  const std::string copy = compact_lossy(text);
  EXPECT_EQ(copy.find_first_of("\n\r"), std::string::npos) << copy;
  auto again = parse_lossy(std::string(static_cast<std::size_t>(depth), '[') + copy +
                           std::string(static_cast<std::size_t>(depth), ']'));
  ASSERT_TRUE(again.ok()) << "[" << copy << "] from [" << text << "]";
  EXPECT_TRUE(json_identical(*again, *read)) << "[" << copy << "] from [" << text << "]";
  // A text that needs no replacement reads the same as it is; the copy then only drops
  // white space.
  if (!checked->repairs) {
    auto plain = check_lossy(copy, depth);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->repairs);
  }
  // A copy never needs the replacements again.
  EXPECT_FALSE(check_lossy(copy, depth)->repairs) << copy;
}

TEST(LossyCheck, AgreesWithTheReaderOnTheseTexts) {
  const std::vector<std::string> texts = {
      "", " ", "1", "-0", "01", "-", "1.", ".5", "1e", "1e+", "1E-2", "1.5e300", "1e309", "-1e400", "1e-400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "true", "tru", "false", "null", "nul", "[]", "[", "]", "[1,]", "[,1]", "[1 2]", "{}", "{", "{\"a\"}",
      "{\"a\":}", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\":1,\"a\":2}", "\"\"", "\"", "\"\\\"",
      "\"\\q\"", "\"\\u12\"", "\"\\u00e9\\/\\b\\f\\n\\r\\t\"", "\"\x01\"", "\"\x7f\"", "\"\t\"",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC3(\"", "\"\xFF\xFE\"", "\"\xE2\x82\"", "\"\xF0\x9F\x98\x80\"",
      "\"\xED\xA0\x80\"", "\"\xC0\xAF\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ud83dx\"",
      "\"\\ude00\"", "\"\\ud83d\\ud83d\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\\"",
      "\xEF\xBB\xBF[1]", "[1]\xEF\xBB\xBF", " \n\r\t[ 1 ,\n 2 ]\r\n", "[1] x", "[1]]", "{\"a\":[{},[]]} ",
      nested(128), nested(129), "[" + nested(127) + ",1]",
  };
  for (const auto& t : texts) expect_agree(t);
  for (int depth : {1, 2, 126, 127, 128}) {
    for (const auto& t : {std::string("1"), std::string("[]"), nested(2), std::string("{\"a\":{}}")}) expect_agree(t, depth);
  }
}

// Every single-byte change of a few messages, and random ones beyond them: the checker must
// never accept what the reader refuses, nor the reverse.
TEST(LossyCheck, AgreesWithTheReaderOnMutatedTexts) {
  const std::vector<std::string> seeds = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":[1,2.5e3,-0,true,null],"s":"\u00e9\ud83d\ude00 é"}}})",
      "{\"k\": [ {\"a\" : \"\xC3\xA9\" } , [ ], 123456789012345678901 ]\n}",
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"a","d":"\u00e9"}]},"res\u0075lt":{"k":"v"}})",
      "{\"result\" : [ 1 ,\n\"\xFF\" ] , \"id\":2}",
  };
  const std::string alphabet = "{}[]\":,\\ \n0123456789.eE+-tfnul\x01\x7f\xC3\xA9\xFF\xED\xA0ud";
  for (const auto& seed : seeds) {
    for (std::size_t i = 0; i < seed.size(); ++i) {
      for (char c : alphabet) {
        std::string t = seed;
        t[i] = c;
        expect_agree(t);
      }
      expect_agree(seed.substr(0, i));
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string t = seeds[static_cast<std::size_t>(round) % seeds.size()];
    for (int k = 0; k < 3; ++k) t[random() % t.size()] = alphabet[random() % alphabet.size()];
    expect_agree(t);
  }
}

// Strings are stepped over eight bytes at a time up to their first byte that needs a look:
// wherever in or across those steps a quote, an escape, a control character or a byte of a
// non-ASCII character falls, the checker must still say what the reader says.
TEST(LossyCheck, AgreesWithTheReaderWhereverAStringsSpecialPartFalls) {
  const std::vector<std::string> parts = {
      "\"", "\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\ud83d", "\\", "\x01", "\x1f",
      "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80", "\xC3\xA9\\t\"",
  };
  for (std::size_t before = 0; before <= 17; ++before) {
    for (const auto& part : parts) {
      for (std::size_t after : {0, 1, 7, 8, 9, 16}) {
        const std::string s = std::string(before, 'a') + part + std::string(after, 'b');
        expect_agree("\"" + s + "\"");
        expect_agree("\"" + s);
        expect_agree("{\"result\":\"" + s + "\",\"k\":[\"" + s + "\"," + std::to_string(before) + "]}");
      }
    }
  }
}

TEST(LossyCheck, TellsWhatATextHolds) {
  struct Case {
    std::string text;
    bool repairs;
    bool line_breaks;
    bool string_members;
  };
  const std::vector<Case> cases = {
      {"{\"a\":\"x\",\"b\":\"\"}", false, false, true},
      {"{}", false, false, true},
      {"{\"a\":\"x\",\"b\":1}", false, false, false},
      {"{\"a\":{\"b\":1}}", false, false, false},
      {"[\"a\"]", false, false, false},
      {"\"a\"", false, false, false},
      {"{\"a\":\n\"\xFF\"}", true, true, true},
      {"{\"a\":\"\\udc00\"}\r", true, true, true},
      {"{\"a\":\"\\n\"}", false, false, true},
  };
  for (const auto& c : cases) {
    auto got = check_lossy(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(got->repairs, c.repairs) << c.text;
    EXPECT_EQ(got->line_breaks, c.line_breaks) << c.text;
    EXPECT_EQ(got->string_members, c.string_members) << c.text;
  }
  EXPECT_EQ(compact_lossy("{ \"a b\" : [ 1 , \"\xFF\\ud800\\u0041\" ] }\n"), "{\"a b\":[1,\"\xEF\xBF\xBD\\ufffd\\u0041\"]}");
}

// Where the result lies, which of two it is, and what its own verdict says.
TEST(LossyCheck, FindsTheLastTopLevelMemberOfAName) {
  struct Case {
    std::string text;
    std::string value;  // as it stands in the text; empty: none found
    bool repairs;
    bool line_breaks;
    bool string_members;
  };
  const std::vector<Case> cases = {
      {"{\"id\":1,\"result\":{\"a\":\"x\"}}", "{\"a\":\"x\"}", false, false, true},
      {"{\"result\":1,\"result\" :\n {\"b\":\n2} }", "{\"b\":\n2}", false, true, false},
      {"{\"res\\u0075lt\":[\"\xFF\"],\"id\":\"\xFF\"}", "[\"\xFF\"]", true, false, false},
      {"{\"result\":\"\\udc00\",\"id\":1}", "\"\\udc00\"", true, false, false},
      {"{\"a\":{\"result\":1}}", "", false, false, false},
      {"[{\"result\":1}]", "", false, false, false},
      {"{\"resul\":1,\"results\":2}", "", false, false, false},
      {"\xEF\xBB\xBF {\"result\":null}\r\n", "null", false, false, false},
      // What lies around the result is not the result's.
      {"{\"id\":\"\xFF\",\n\"result\": {\"a\":\"b\"} ,\"x\":\"\\ud800\"}", "{\"a\":\"b\"}", false, false, true},
  };
  for (const auto& c : cases) {
    auto got = check_lossy_member(c.text, "result");
    ASSERT_TRUE(got.ok()) << c.text;
    if (c.value.empty()) {
      EXPECT_EQ(got->length, 0u) << c.text;
      continue;
    }
    EXPECT_EQ(c.text.substr(got->offset, got->length), c.value) << c.text;
    EXPECT_EQ(got->member.repairs, c.repairs) << c.text;
    EXPECT_EQ(got->member.line_breaks, c.line_breaks) << c.text;
    EXPECT_EQ(got->member.string_members, c.string_members) << c.text;
  }
  // The result counts toward the cap where it sits, and a hostile one fails the whole text.
  EXPECT_TRUE(check_lossy_member("{\"result\":" + nested(127) + "}", "result").ok());
  EXPECT_EQ(check_lossy_member("{\"result\":" + nested(128) + "}", "result").error(), LossyError::TooDeep);
  EXPECT_EQ(check_lossy_member("{\"result\":[1,}", "result").error(), LossyError::Invalid);
  // A huge result is walked as any other value.
  const std::string big = "{\"id\":3,\"result\":{\"text\":\"" + std::string(1 << 20, 'x') + "\"}}";
  auto huge = check_lossy_member(big, "result");
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(huge->length, big.size() - 18);
  EXPECT_TRUE(huge->member.string_members);
}


}  // namespace
