/*
 * Table-driven checks of parse_lossy, which repairs broken Unicode inside strings but stays strict
 * about JSON grammar. One table pairs accepted texts with the value wanted, a second pairs refused
 * texts with the kind of error, and a third gives the same text to parse_lossy and to
 * nlohmann::json and compares the results. Values are compared with json_identical, because
 * nlohmann's own == takes 1, 1u and 1.0 as equal and would hide a change in the kind of a number.
 */
#include "jsonio/lossy_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/json_identical.hpp"

namespace {

using jsonio::LossyError;
using jsonio::parse_lossy;
using json = nlohmann::json;
using testing_support::json_identical;

// U+FFFD, the Unicode replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// With no inner text the innermost brackets are an empty array, so the depth is exactly `levels`:
// nested(2) is [[]] and nested(2, "1") is [[1]].
std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// The innermost object needs a value, hence the 1: nested_objects(2) is {"a":{"a":1}}. The number
// adds no level, so the depth is again exactly `levels`.
std::string nested_objects(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(static_cast<std::size_t>(levels), '}');
  return s;
}

// The C++ type used for `want` picks the kind of number expected: 1u is unsigned, std::int64_t{-1}
// signed, 1000.0 a float.
struct Read {
  const char* name;
  std::string text;
  json want;
};

TEST(LossyParser, ReadsTheseTexts) {
  // Enough zeros to leave the range of a double without an exponent: a 1 before them is 1e400, and
  // "0." before them with a 1 behind is 1e-401.
  const std::string pile(400, '0');
  // The number of replacements depends on where a sequence breaks. E2 82 is a proper start of a
  // three-byte character, so the cut sequence gives one U+FFFD; C0 can start nothing, so C0 AF
  // gives two. For numbers, digits and exponent must be combined before the range is judged: 1
  // with 400 zeros and e-390 is 1e10, although the digits alone would overflow.
  const std::vector<Read> cases = {
      {"white space around", " \t\r\n{ } \n", json::object()},
      {"a leading BOM is skipped", "\xEF\xBB\xBF[1]", json::array({1u})},
      {"128 levels of arrays", nested(128), json::parse(nested(128))},
      {"128 levels of objects", nested_objects(128), json::parse(nested_objects(128))},
      // Strings: pairs kept, each bad unit one U+FFFD, the rest untouched.
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("cut \ud83d")", "cut " + kFffd},
      {"lone low surrogate", R"("\ude00x")", kFffd + "x"},
      {"high before a pair", R"("\ud83d\ud83d\ude00")", kFffd + "\xF0\x9F\x98\x80"},
      {"high before another escape", R"("\ud83d\u0041\n")", kFffd + "A\n"},
      {"low then high", R"("\ude00\ud83d")", kFffd + kFffd},
      {"raw invalid byte", "\"a\xff" "b\"", "a" + kFffd + "b"},
      {"overlong slash", "\"\xc0\xaf\"", kFffd + kFffd},
      {"overlong three bytes", "\"\xe0\x80\xaf\"", kFffd + kFffd + kFffd},
      {"sequence cut short", "\"\xe2\x82\"", kFffd},
      {"surrogate written raw", "\"\xed\xa0\x80\"", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\"\xf4\x90\x80\x80\"", kFffd + kFffd + kFffd + kFffd},
      {"a key is read the same way", "{\"k\xff\":1,\"\\udc00\":2}", json{{"k" + kFffd, 1u}, {kFffd, 2u}}},
      {"well-formed UTF-8 and escapes", R"("é€😀\u00e9\"\\\/\b\f\n\r\t\u0000")",
       std::string("é€😀é\"\\/\b\f\n\r\t") + std::string(1, '\0')},
      // Numbers as nlohmann reads them.
      {"int64 max", "9223372036854775807", 9223372036854775807u},
      {"uint64 max", "18446744073709551615", 18446744073709551615u},
      {"past uint64", "18446744073709551616", 18446744073709551616.0},
      {"negative", "-1", std::int64_t{-1}},
      {"int64 min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"below int64", "-9223372036854775809", -9223372036854775809.0},
      {"minus zero is the integer 0", "-0", std::int64_t{0}},
      {"minus zero as a fraction", "-0.0", -0.0},
      {"fraction", "1.5", 1.5},
      {"exponent", "1E3", 1000.0},
      {"negative exponent", "25e-1", 2.5},
      {"too small is zero", "1e-400", 0.0},
      {"too small keeps its sign", "-1e-400", -0.0},
      {"too small without an exponent", "0." + pile + "1", 0.0},
      {"many digits scaled back into range", "1" + pile + "e-390", 1e10},
      {"smallest subnormal", "5e-324", 5e-324},
      // Of a key given twice the last value stays.
      {"duplicate key", R"({"a":1,"b":2,"a":[3]})", json{{"a", json::array({3u})}, {"b", 2u}}},
      {"duplicate key holding objects", R"({"a":{"x":1},"a":{"y":2}})", json{{"a", {{"y", 2u}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_lossy(c.text);
    // A failed result holds no value to dereference below, so this ends the test, while a mere
    // mismatch lets the remaining cases run.
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(json_identical(*r, c.want)) << r->dump() << " wanted " << c.want.dump();
  }
}

TEST(LossyParser, RefusesThese) {
  // Here the zeros make numbers that stay too large: 1e400 alone, and still 1e350 after e-50,
  // above the double limit of about 1.8e308.
  const std::string pile(400, '0');
  struct Case {
    const char* name;
    std::string text;
    LossyError why;
  };
  // The mixed case has one object around 128 arrays, so both kinds of nesting must share one count
  // to reach 129. A lone high surrogate can be repaired, but the bad escape after it must still be
  // refused. The NUL case gives its length explicitly, since a string built from the bare literal
  // would end after {} and be accepted.
  const std::vector<Case> cases = {
      {"129 levels of arrays", nested(129), LossyError::TooDeep},
      {"129 levels of objects", nested_objects(129), LossyError::TooDeep},
      {"mixed, 129 levels", "{\"a\":" + nested(128) + "}", LossyError::TooDeep},
      // Refused where the cap is passed, before anything else: neither the stack nor the
      // rest of the text is looked at.
      {"100000 levels", nested(100000), LossyError::TooDeep},
      {"100000 opened, never closed", std::string(100000, '['), LossyError::TooDeep},
      {"empty", "", LossyError::Invalid},
      {"only white space", " \n", LossyError::Invalid},
      {"trailing text", "{} x", LossyError::Invalid},
      {"two values", "{}{}", LossyError::Invalid},
      {"trailing comma in an array", "[1,]", LossyError::Invalid},
      {"trailing comma in an object", "{\"a\":1,}", LossyError::Invalid},
      {"missing comma", "[1 2]", LossyError::Invalid},
      {"missing colon", "{\"a\" 1}", LossyError::Invalid},
      {"key not a string", "{1:2}", LossyError::Invalid},
      {"unclosed array", "[1", LossyError::Invalid},
      {"unclosed string", "\"abc", LossyError::Invalid},
      {"leading zero", "01", LossyError::Invalid},
      {"lone minus", "-", LossyError::Invalid},
      {"plus sign", "+1", LossyError::Invalid},
      {"point without digits", "1.", LossyError::Invalid},
      {"point before exponent", "1.e5", LossyError::Invalid},
      {"exponent without digits", "1e+", LossyError::Invalid},
      {"leading point", ".5", LossyError::Invalid},
      {"too large", "1e400", LossyError::Invalid},
      {"too large, negative", "-1e400", LossyError::Invalid},
      {"too large without an exponent", "1" + pile, LossyError::Invalid},
      {"too large after scaling", "1" + pile + "e-50", LossyError::Invalid},
      {"NaN", "NaN", LossyError::Invalid},
      {"cut literal", "tru", LossyError::Invalid},
      {"wrong literal", "nul1", LossyError::Invalid},
      {"single quotes", "'a'", LossyError::Invalid},
      {"raw control character", "\"a\tb\"", LossyError::Invalid},
      {"unknown escape", "\"\\x\"", LossyError::Invalid},
      {"bad hex", "\"\\u12g4\"", LossyError::Invalid},
      {"short hex", "\"\\u12\"", LossyError::Invalid},
      {"lone high then a bad escape", "\"\\ud83d\\u12\"", LossyError::Invalid},
      {"invalid byte outside a string", "[1]\xff", LossyError::Invalid},
      // nlohmann's reader ends the text at a NUL byte; this one reads it as the text it is.
      {"NUL and text after the value", std::string("{}\0{\"x\"", 6), LossyError::Invalid},
      {"cut BOM", "\xEF\xBB{}", LossyError::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_lossy(c.text);
    // The message is built only when the assertion fails, which is when r does hold a value to
    // dump.
    ASSERT_FALSE(r.ok()) << r->dump();
    EXPECT_EQ(r.error(), c.why);
  }
}

// Where nlohmann's strict reader takes a text, this one gives the same value, kinds of
// numbers included: the message model and everything above it keep working unchanged.
TEST(LossyParser, AgreesWithNlohmannOnWellFormedText) {
  // No expected values are written here; nlohmann supplies them. The numbers sit on both sides of
  // the integer limits: 12345678901234567890 fits in uint64, while its negative is below int64 and
  // becomes a float.
  const std::vector<std::string> texts = {
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})",
      R"({"jsonrpc":"2.0","id":"a-1","result":{"tools":[{"name":"t","inputSchema":{"type":"object","properties":{"n":{"type":"integer","minimum":-5,"maximum":1e2,"default":0.25}}}}]}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"bad","data":[1,-1,1.0,-0,-0.0,true,false,null,"",{}]}})",
      R"([0,1,-1,12345678901234567890,-12345678901234567890,1.7976931348623157e308,2.2250738585072014e-308,4.9e-324,123.456e-2,1E+2])",
      R"({"b":1,"a":2,"b":3})",
      "\xEF\xBB\xBF {\"\xc3\xa9\\u00e9\\ud83d\\ude00\":\"\\u0000\\/\"}\r\n",
      nested(128, "\"deep\""),
  };
  for (const auto& text : texts) {
    // Keeps the trace short: the nested text alone has 262 characters.
    SCOPED_TRACE(text.substr(0, 120));
    auto ours = parse_lossy(text);
    // With exceptions turned off, a text that nlohmann refuses comes back as a discarded value,
    // which the next check catches before anything is compared with it.
    json theirs = json::parse(text, nullptr, false);
    ASSERT_FALSE(theirs.is_discarded());
    ASSERT_TRUE(ours.ok());
    EXPECT_TRUE(json_identical(*ours, theirs)) << ours->dump() << " vs " << theirs.dump();
  }
}

}  // namespace
