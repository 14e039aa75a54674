// What the page posts for one call, read strictly: one answer for anything malformed.
#include <gtest/gtest.h>

#include <string>

#include "jsonio/write.hpp"
#include "shell/page_message.hpp"

namespace {

// Feeds page messages to shell::read_page_message and checks what comes back: an error text, or a
// command name with its arguments. The tables cover malformed JSON, wrong shapes, duplicate keys
// and accepted forms, and a separate test covers nesting depth. A Bad entry pairs a message with
// its exact error, since the wording is part of what is tested.
struct Bad {
  std::string what;
  std::string text;
  std::string error;
};

// Gives balanced empty arrays: a depth of 3 yields [[[]]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessage, MalformedMessagesAreRefusedWithOneText) {
  const std::string p = "invalid page message: ";
  // Syntax errors carry a position counted from 1: in the trailing text case the object fills
  // columns 1 to 11, the blank is 12 and x is 13. Errors of shape and duplicate keys have no
  // position.
  const Bad cases[] = {
      {"empty", "", p + "EOF while parsing a value at line 1 column 0"},
      {"array", R"([{"cmd":"app_info"}])", p + "not a JSON object"},
      {"string", R"("app_info")", p + "not a JSON object"},
      {"number", "5", p + "not a JSON object"},
      {"number out of range", "1e999999", p + "number out of range at line 1 column 8"},
      {"null", "null", p + "not a JSON object"},
      {"no cmd", R"({"args":{}})", p + "\"cmd\" must be a string"},
      {"cmd number", R"({"cmd":1})", p + "\"cmd\" must be a string"},
      {"cmd null", R"({"cmd":null})", p + "\"cmd\" must be a string"},
      {"args array", R"({"cmd":"a","args":[]})", p + "\"args\" must be an object"},
      {"args null", R"({"cmd":"a","args":null})", p + "\"args\" must be an object"},
      {"args text", R"({"cmd":"a","args":"{}"})", p + "\"args\" must be an object"},
      {"trailing text", R"({"cmd":"a"} x)", p + "trailing characters at line 1 column 13"},
      {"two messages", R"({"cmd":"a"}{"cmd":"b"})", p + "trailing characters at line 1 column 12"},
      {"lone leading surrogate", R"({"cmd":"a","args":{"t":"\ud800"}})",
       p + "lone leading surrogate in hex escape at line 1 column 31"},
      {"lone trailing surrogate", R"({"cmd":"\udc00"})", p + "invalid unicode code point at line 1 column 14"},
      {"invalid UTF-8", "{\"cmd\":\"\xff\"}", p + "invalid unicode code point at line 1 column 9"},
      {"duplicate cmd", R"({"cmd":"a","cmd":"server_secrets"})", p + "duplicate key"},
      {"duplicate argument", R"({"cmd":"a","args":{"id":"x","id":"y"}})", p + "duplicate key"},
      {"duplicate deep inside", R"({"cmd":"a","args":{"l":[{"k":1,"k":2}]}})", p + "duplicate key"},
      {"comment", R"({"cmd":"a"/*x*/})", p + "expected `,` or `}` at line 1 column 11"},
  };
  for (const Bad& c : cases) {
    auto r = shell::read_page_message(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(PageMessage, DeepNestingIsRefusedBeforeAnyValueIsBuilt) {
  for (std::size_t depth : {std::size_t{128}, std::size_t{100000}}) {
    // The arrays sit inside two objects, so a depth of 128 makes 130 levels in the whole message.
    auto r = shell::read_page_message(R"({"cmd":"a","args":{"x":)" + nested(depth) + "}}");
    ASSERT_FALSE(r.ok()) << depth;
    // Just the start of the text is compared, leaving open what follows it.
    EXPECT_EQ(r.error().rfind("invalid page message: recursion limit exceeded", 0), 0u) << r.error();
  }
  // Within the cap the message is read.
  auto r = shell::read_page_message(R"({"cmd":"a","args":{"x":)" + nested(120) + "}}");
  EXPECT_TRUE(r.ok()) << r.error();
}

TEST(PageMessage, GoodMessagesGiveTheNameAndTheArguments) {
  struct Good {
    std::string text;
    std::string name;
    std::string args;
  };
  // Missing args give an empty object, and key order in the message does not matter. The surrogate
  // pair joins into one code point of four UTF-8 bytes, and an escaped NUL survives. An empty cmd
  // is still a string, so it is accepted here.
  const Good cases[] = {
      {R"({"cmd":"app_info"})", "app_info", "{}"},
      {R"({"cmd":"app_info","args":{}})", "app_info", "{}"},
      {R"( {"args":{"id":"x","n":[1,{"a":null}]},"cmd":"server_secrets"} )", "server_secrets",
       R"({"id":"x","n":[1,{"a":null}]})"},
      // Other members are ignored; keys are case-sensitive.
      {R"({"cmd":"a","Cmd":"b","extra":1})", "a", "{}"},
      // Numbers beyond 64 bits are read as floating point, not refused.
      {R"({"cmd":"track_event","args":{"count":123456789012345678901234567890}})", "track_event",
       R"({"count":1.2345678901234568e+29})"},
      {R"({"cmd":"\u00e9\ud83d\ude00","args":{"t":"\u0000"}})", "\xC3\xA9\xF0\x9F\x98\x80", R"({"t":"\u0000"})"},
      {R"({"cmd":""})", "", "{}"},
  };
  for (const Good& c : cases) {
    auto r = shell::read_page_message(c.text);
    // Has to be an ASSERT, because the lines below use the value, which a failed read does not
    // have.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->args.type(), jsonio::Type::Object);
    // Written back to text so that nested values and number formats are compared as well.
    EXPECT_EQ(jsonio::dump_compact(jsonio::to_ordered_json(r->args)), c.args) << c.text;
  }
}

}  // namespace
