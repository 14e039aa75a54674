/*
 * Checks the step from a parsed Value to typed C++ variables: read handles scalars, sequences and
 * optionals, StructReader handles objects, and read_variant picks from a list of names. Input goes
 * through jsonio::parse first, because errors take their position from the end that the parser
 * recorded for a value. The expected messages are written out in full, so their wording is part of
 * what is tested.
 */
#include "jsonio/read.hpp"

#include <gtest/gtest.h>

#include "jsonio/parser.hpp"

namespace {

// ASSERT macros cannot be used in a function that returns a value, so a bad text is recorded as a
// failure and the test goes on with a default Value.
jsonio::Value parsed(const std::string& text) {
  auto r = jsonio::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : jsonio::Value{};
}

// Gives the bare message without its position, or "ok" on success, so that both outcomes fit into
// one comparison.
template <class T>
std::string read_error(const std::string& text) {
  T out{};
  // `read` needs no namespace here: it is found through its argument, a jsonio::Value.
  auto s = read(parsed(text), out);
  return s.ok() ? "ok" : s.error().message;
}

// An integer that does not fit is an invalid value, but a float is an invalid type even when it is
// whole: 70000 falls under the first for u16, 1e3 under the second. 65535 is the largest u16 and
// passes.
TEST(Read, InvalidTypeAndValueMessages) {
  using U16 = std::uint16_t;
  EXPECT_EQ(read_error<U16>("\"x\""), "invalid type: string \"x\", expected u16");
  EXPECT_EQ(read_error<U16>("70000"), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read_error<U16>("-1"), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(read_error<U16>("1.5"), "invalid type: floating point `1.5`, expected u16");
  EXPECT_EQ(read_error<U16>("1e3"), "invalid type: floating point `1000.0`, expected u16");
  EXPECT_EQ(read_error<U16>("65535"), "ok");
  EXPECT_EQ(read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  // 2^64 is already a float after parsing. It prints as the shortest digits that give the same
  // double, 18446744073709552, filled up with zeros.
  EXPECT_EQ(read_error<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(read_error<U16>("0.00025"), "invalid type: floating point `0.00025`, expected u16");
  EXPECT_EQ(read_error<U16>("-2.5e-1"), "invalid type: floating point `-0.25`, expected u16");
  EXPECT_EQ(read_error<U16>("-0"), "invalid type: floating point `-0.0`, expected u16");
  EXPECT_EQ(read_error<std::string>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_error<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(read_error<std::string>("[]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_error<bool>("{}"), "invalid type: map, expected a boolean");
  EXPECT_EQ(read_error<bool>("\"a\\\"b\\n\""), "invalid type: string \"a\\\"b\\n\", expected a boolean");
  EXPECT_EQ(read_error<std::vector<std::string>>("\"x\""), "invalid type: string \"x\", expected a sequence");
  // The error of a bad element is passed on as it is: it names the element's type, not the
  // sequence.
  EXPECT_EQ(read_error<std::vector<std::string>>("[\"a\", true]"), "invalid type: boolean `true`, expected a string");
  // An optional takes null as absent; anything else is read as the inner type and fails with that
  // type's message.
  EXPECT_EQ(read_error<std::optional<std::string>>("null"), "ok");
  EXPECT_EQ(read_error<std::optional<std::string>>("1"), "invalid type: integer `1`, expected a string");
}

TEST(Read, ErrorsCarryThePositionOfTheValue) {
  std::uint16_t port = 0;
  auto v = parsed("{\"port\":\n   \"x\"}");
  auto s = read(v.members()[0].second, port);
  ASSERT_FALSE(s.ok());
  // Column 6 is the closing quote of "x", which starts at column 4 of the second line.
  EXPECT_EQ(s.error().display(), "invalid type: string \"x\", expected u16 at line 2 column 6");
}

// The 7 is neither zero nor used in any input, so it shows that a missing count leaves the field
// untouched.
struct Pair {
  std::string name;
  std::uint64_t count = 7;
};

// The fields are registered by key and reference first, and read_object then fills them from the
// object, so `p` must outlive that call. The name given to the reader is what type errors say was
// expected.
jsonio::Status read_pair(const jsonio::Value& v, Pair& p) {
  jsonio::StructReader r("struct Pair");
  r.required("name", p.name).field("count", p.count);
  return r.read_object(v);
}

TEST(StructReader, ReadsKnownKeysSkipsOthersAndDefaultsMissing) {
  Pair p;
  // "other" comes twice and holds nested data: unknown keys are skipped whole and do not count as
  // duplicates.
  ASSERT_TRUE(read_pair(parsed(R"({"other":{"deep":[1,2,{}]},"name":"n","other":5})"), p).ok());
  EXPECT_EQ(p.name, "n");
  EXPECT_EQ(p.count, 7u);
}

TEST(StructReader, Failures) {
  struct Case {
    const char* text;
    const char* display;
  };
  // A missing field is reported at the end of the object, column 11 in the first case, and a
  // duplicate at the end of its second value, column 22 in the next.
  for (Case c : {
           Case{R"({"count":1})", "missing field `name` at line 1 column 11"},
           Case{R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 22"},
           // Members are read in document order: the bad count is met before the duplicate.
           Case{R"({"count":"x","name":"a","name":"b"})", "invalid type: string \"x\", expected u64 at line 1 column 12"},
           Case{R"("s")", "invalid type: string \"s\", expected struct Pair at line 1 column 3"},
           Case{"null", "invalid type: null, expected struct Pair at line 1 column 4"},
           Case{R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
       }) {
    Pair p;
    auto s = read_pair(parsed(c.text), p);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().display(), c.display) << c.text;
  }
}

TEST(ReadVariant, NamesTheAllowedValues) {
  // Two names are joined with "or", while three are listed after "one of". Matching minds the
  // case, so "Bearer" is not "bearer".
  auto two = jsonio::read_variant(parsed("\"ftp\""), {"stdio", "http"});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message, "unknown variant `ftp`, expected `stdio` or `http`");
  auto three = jsonio::read_variant(parsed("\"Bearer\""), {"none", "bearer", "oauth"});
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().message, "unknown variant `Bearer`, expected one of `none`, `bearer`, `oauth`");
  auto not_text = jsonio::read_variant(parsed("3"), {"a"});
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error().message, "invalid type: integer `3`, expected variant identifier");
  auto hit = jsonio::read_variant(parsed("\"http\""), {"stdio", "http"});
  ASSERT_TRUE(hit.ok());
  // The result is the index in the list given, so the order of the names there matters to the
  // caller.
  EXPECT_EQ(*hit, 1u);
}

}  // namespace
