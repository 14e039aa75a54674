// The argument kinds read straight from an argument object, with the texts the page sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/arg_reader.hpp"
#include "app/call_recorder.hpp"
#include "store/records.hpp"

namespace {

using shell::ArgReader;
using testing_support::args_of;

// What one read left: the value as text ("-" for empty), or the rejection.
template <class Read>
std::string outcome(const std::string& command, const std::string& args_json, Read read) {
  const jsonio::Value args = args_of(args_json);
  ArgReader reader(command, args);
  std::string value = read(reader);
  return reader ? value : reader.failure();
}

std::string show(const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "-"; }
std::string show(const std::optional<std::string>& s) { return s ? *s : "-"; }

struct Case {
  std::string args;
  std::string expected;
};

TEST(ArgReaders, OptionalU32AsTheCountOfTrackEvent) {
  const std::string bad = "invalid args `count` for command `track_event`: ";
  const Case cases[] = {
      {R"({"count":null})", "-"},
      {R"({})", "-"},
      {R"({"count":0})", "0"},
      {R"({"count":4294967295})", "4294967295"},
      {R"({"other":7})", "-"},
      {R"({"count":-1})", bad + "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})", bad + "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":1.5})", bad + "invalid type: floating point `1.5`, expected u32"},
      {R"({"count":"5"})", bad + "invalid type: string \"5\", expected u32"},
      {R"({"count":true})", bad + "invalid type: boolean `true`, expected u32"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome("track_event", c.args, [](ArgReader& r) { return show(r.optional_u32("count")); }), c.expected)
        << c.args;
}

TEST(ArgReaders, U64AsTheIdOfAFlow) {
  const std::string bad = "invalid args `id` for command `proxy_flow_detail`: ";
  const Case cases[] = {
      {R"({"id":0})", "0"},
      {R"({"id":18446744073709551615})", "18446744073709551615"},
      {R"({})", bad + "command proxy_flow_detail missing required key id"},
      {R"({"id":null})", bad + "invalid type: null, expected u64"},
      {R"({"id":-1})", bad + "invalid value: integer `-1`, expected u64"},
      // Past 64 bits the reader holds a floating point number, as it was written.
      {R"({"id":18446744073709551616})", bad + "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"id":"7"})", bad + "invalid type: string \"7\", expected u64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome("proxy_flow_detail", c.args, [](ArgReader& r) { return std::to_string(r.u64("id")); }),
              c.expected)
        << c.args;
}

TEST(ArgReaders, TextAndOptionalText) {
  const std::string bad = "invalid args `message` for command `report_frontend_error`: ";
  const Case required[] = {
      {R"({"message":"boom"})", "boom"},
      {R"({"message":""})", ""},
      {R"({})", bad + "command report_frontend_error missing required key message"},
      {R"({"message":null})", bad + "invalid type: null, expected a string"},
      {R"({"message":5})", bad + "invalid type: integer `5`, expected a string"},
      {R"({"message":["boom"]})", bad + "invalid type: sequence, expected a string"},
      {R"({"message":{}})", bad + "invalid type: map, expected a string"},
  };
  for (const Case& c : required)
    EXPECT_EQ(outcome("report_frontend_error", c.args, [](ArgReader& r) { return r.text("message"); }), c.expected)
        << c.args;

  const std::string bad_source = "invalid args `source` for command `report_frontend_error`: ";
  const Case optional[] = {
      {R"({"source":"app.js"})", "app.js"},
      {R"({})", "-"},
      {R"({"source":null})", "-"},
      {R"({"source":false})", bad_source + "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : optional)
    EXPECT_EQ(outcome("report_frontend_error", c.args, [](ArgReader& r) { return show(r.optional_text("source")); }),
              c.expected)
        << c.args;
}

TEST(ArgReaders, RecordsAreReadByTheirOwnReader) {
  const std::string bad = "invalid args `prefs` for command `ui_set_prefs`: ";
  auto theme = [](ArgReader& r) { return r.record<store::UiPrefs>("prefs").theme; };
  const Case cases[] = {
      {R"({"prefs":{"theme":"dark"}})", "dark"},
      {R"({"prefs":{}})", "auto"},  // missing keys take their defaults
      {R"({})", bad + "command ui_set_prefs missing required key prefs"},
      {R"({"prefs":null})", bad + "invalid type: null, expected struct UiPrefs"},
      {R"({"prefs":"dark"})", bad + "invalid type: string \"dark\", expected struct UiPrefs"},
      {R"({"prefs":{"theme":3}})", bad + "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome("ui_set_prefs", c.args, theme), c.expected) << c.args;
}

TEST(ArgReaders, TheFirstFailureStandsAndLaterKeysAreNotRead) {
  const jsonio::Value args = args_of(R"({"a":1,"b":2,"c":"fine"})");
  ArgReader reader("cmd", args);
  EXPECT_EQ(reader.text("a"), "");
  EXPECT_EQ(reader.text("b"), "");  // also bad, but not looked at
  EXPECT_EQ(reader.text("c"), "");  // good, and still not read
  EXPECT_EQ(reader.optional_text("c"), std::nullopt);
  EXPECT_EQ(reader.u64("missing"), 0u);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.failure(), "invalid args `a` for command `cmd`: invalid type: integer `1`, expected a string");
}

// The shell always hands an object; anything else has none of the keys.
TEST(ArgReaders, ArgumentsThatAreNoObjectHaveNoKeys) {
  for (const char* args : {"[]", "null", "\"id\"", "[\"id\",\"x\"]"}) {
    EXPECT_EQ(outcome("server_connect", args, [](ArgReader& r) { return r.text("id"); }),
              "invalid args `id` for command `server_connect`: command server_connect missing required key id")
        << args;
    EXPECT_EQ(outcome("server_test", args, [](ArgReader& r) { return show(r.optional_text("serverId")); }), "-");
  }
}

TEST(ArgReaders, UndeclaredKeysAreIgnoredAndAnyOrderIsRead) {
  const jsonio::Value args = args_of(R"({"extra":[1,2],"second":"2","first":"1"})");
  ArgReader reader("cmd", args);
  const std::string first = reader.text("first");
  const std::string second = reader.text("second");
  ASSERT_TRUE(reader);
  EXPECT_EQ(first + second, "12");
}

}  // namespace
