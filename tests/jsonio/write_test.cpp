/*
 * Checks how JSON is written out, pretty or compact, and how a parsed Value is converted for it:
 * to_json sorts keys, to_ordered_json keeps document order. The last tests cover the UTF-8 repair
 * for text that is not well formed.
 */
#include "jsonio/write.hpp"

#include <gtest/gtest.h>

#include "jsonio/parser.hpp"
#include "jsonio/utf8.hpp"

namespace {

TEST(Write, PrettyFormUsesTwoSpacesAndNoFinalNewline) {
  jsonio::ordered_json j = jsonio::ordered_json::object();
  j["z"] = jsonio::ordered_json::array();
  // The list becomes an array because its elements are not all key and value pairs.
  j["a"] = {1, "é\n\x01"};
  j["m"] = jsonio::ordered_json::object();
  EXPECT_EQ(jsonio::dump_pretty(j), "{\n  \"z\": [],\n  \"a\": [\n    1,\n    \"é\\n\\u0001\"\n  ],\n  \"m\": {}\n}");
  EXPECT_EQ(jsonio::dump_compact(j), "{\"z\":[],\"a\":[1,\"é\\n\\u0001\"],\"m\":{}}");
}

TEST(Write, CanonicalFormSortsKeysByByteAtEveryDepth) {
  auto v = jsonio::parse(R"({"b":{"z":1,"Z":2,"é":3,"a":[{"y":0,"x":0}]},"a":null})");
  ASSERT_TRUE(v.ok());
  // By byte value Z (5A) comes before a (61) and z (7A), and é, which starts with C3, comes last.
  EXPECT_EQ(jsonio::dump_compact(jsonio::to_json(*v)),
            R"({"a":null,"b":{"Z":2,"a":[{"x":0,"y":0}],"z":1,"é":3}})");
}

TEST(Write, IntegersSurviveTheRoundTripExactly) {
  auto v = jsonio::parse(R"([18446744073709551615,-9223372036854775808,1734567890123])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(jsonio::dump_compact(jsonio::to_json(*v)), "[18446744073709551615,-9223372036854775808,1734567890123]");
}

TEST(Write, LastOfADuplicatedKeyWins) {
  auto v = jsonio::parse(R"({"k":1,"j":0,"k":2})");
  ASSERT_TRUE(v.ok());
  // "k" keeps the place of its first appearance but takes the value of its last.
  EXPECT_EQ(jsonio::dump_compact(jsonio::to_ordered_json(*v)), R"({"k":2,"j":0})");
}

TEST(Write, InvalidUtf8FromOutsideIsReplacedNotFatal) {
  // By default nlohmann's dump throws on such a byte.
  jsonio::json j = std::string("ok\xff");
  EXPECT_EQ(jsonio::dump_compact(j), "\"ok\xEF\xBF\xBD\"");
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // "a\xFF" and "b" are separate literals because a hex escape would take in the b as another
  // digit.
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"\xC3\xA9", "\xC3\xA9"},
           Case{"a\xFF" "b", "a" + R + "b"},
           Case{"\xE2\x82", R},                    // truncated three-byte sequence: one replacement
           Case{"\xE2\x82" "x", R + "x"},
           Case{"\xF0\x9F\x98", R},                // truncated four-byte sequence
           Case{"\xC0\xAF", R + R},                // overlong: both bytes are ill-formed
           Case{"\xED\xA0\x80", R + R + R},        // a surrogate is never well formed
           Case{"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
           Case{"\x80\x80", R + R},
       }) {
    EXPECT_EQ(jsonio::utf8_lossy(c.in), c.out);
    // Ties the two functions together: a text is valid exactly when the repair leaves it
    // unchanged.
    EXPECT_EQ(jsonio::is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
