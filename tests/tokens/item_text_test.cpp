// The texts catalog items are counted as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tokens/tokens.hpp"

namespace {

using json = nlohmann::json;
using tokens::item_text;
using tokens::ItemKind;

const std::optional<std::string> none;

// Two shapes are pinned here. Resources and templates are lines joined by newlines: extra, name,
// description. Tools and prompts are one compact JSON object with sorted keys, where extra sits
// under "inputSchema" for a tool and "arguments" for a prompt.
TEST(ItemText, EachKindIsComposedByItsRule) {
  struct Case {
    const char* name;
    ItemKind kind;
    std::string item;
    std::optional<std::string> description;
    // A string goes into a resource line bare, without quotes; other JSON is dumped, so
    // {"b":1,"a":[true,null]} gives {"a":[true,null],"b":1}. nullopt leaves out the line or key,
    // but an empty object or array is kept as {} or [].
    std::optional<json> extra;
    std::string text;
  };
  const Case cases[] = {
      {"resource", ItemKind::Resource, "readme", "The read-me", json("file:///r.md"),
       "file:///r.md\nreadme\nThe read-me"},
      {"resource without description", ItemKind::Resource, "readme", none, json("file:///r.md"),
       "file:///r.md\nreadme"},
      {"template", ItemKind::Template, "files", "Any file", json("file:///{path}"), "file:///{path}\nfiles\nAny file"},
      {"resource whose extra is not a string", ItemKind::Resource, "r", none, json::parse(R"({"b":1,"a":[true,null]})"),
       "{\"a\":[true,null],\"b\":1}\nr"},
      {"resource without extra", ItemKind::Resource, "r", "d", std::nullopt, "r\nd"},
      {"resource with an empty description", ItemKind::Resource, "r", "", json("u"), "u\nr\n"},
      {"tool", ItemKind::Tool, "get_weather", "Weather now",
       json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})"),
       R"({"description":"Weather now","inputSchema":{"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"},"name":"get_weather"})"},
      {"tool with an empty schema", ItemKind::Tool, "t", none, json::object(), R"({"inputSchema":{},"name":"t"})"},
      {"tool with an empty schema and a description", ItemKind::Tool, "t", "d", json::object(),
       R"({"description":"d","inputSchema":{},"name":"t"})"},
      {"prompt without arguments", ItemKind::Prompt, "p", "d", std::nullopt, R"({"description":"d","name":"p"})"},
      {"prompt with an empty argument list", ItemKind::Prompt, "p", none, json::array(),
       R"({"arguments":[],"name":"p"})"},
      {"prompt with arguments", ItemKind::Prompt, "greet", "Says hello",
       json::parse(R"([{"name":"who","required":true,"description":"Whom"},{"title":"T","name":"how"}])"),
       R"({"arguments":[{"description":"Whom","name":"who","required":true},{"name":"how","title":"T"}],"description":"Says hello","name":"greet"})"},
      {"numbers", ItemKind::Tool, "n", none,
       json::parse(R"({"max":1.5,"min":0,"big":12345678901234,"neg":-2,"tiny":0.1})"),
       R"({"inputSchema":{"big":12345678901234,"max":1.5,"min":0,"neg":-2,"tiny":0.1},"name":"n"})"},
      {"escapes", ItemKind::Tool, "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f \xC3\xA9\xF0\x9F\x98\x80", none, json::object(),
       "{\"inputSchema\":{},\"name\":\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xC3\xA9\xF0\x9F\x98\x80\"}"},
      {"keys sorted by byte", ItemKind::Tool, "k", none, json::parse(R"({"b":1,"B":2,"\u00e9":3,"a":4,"_":5})"),
       "{\"inputSchema\":{\"B\":2,\"_\":5,\"a\":4,\"b\":1,\"\xC3\xA9\":3},\"name\":\"k\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_text(c.kind, c.item, c.description, c.extra), c.text) << c.name;
    // Counts the literal text rather than the result of item_text, so the expected count does not
    // depend on the function tested above.
    EXPECT_EQ(tokens::item_tokens(c.kind, c.item, c.description, c.extra), tokens::count_tokens(c.text)) << c.name;
  }
}

// Only the order of object members is free; arrays keep theirs, as the "who" before "how" prompt
// arguments above show.
TEST(ItemText, SchemasThatDifferOnlyInMemberOrderCountTheSame) {
  const auto a =
      json::parse(R"({"type":"object","properties":{"x":{"type":"number","minimum":0},"a":{"type":"string"}}})");
  // Reordered at three depths: the top level, inside "properties", and inside "x".
  const auto b =
      json::parse(R"({"properties":{"a":{"type":"string"},"x":{"minimum":0,"type":"number"}},"type":"object"})");
  EXPECT_EQ(item_text(ItemKind::Tool, "t", "d", a), item_text(ItemKind::Tool, "t", "d", b));
  EXPECT_EQ(tokens::item_tokens(ItemKind::Tool, "t", "d", a), tokens::item_tokens(ItemKind::Tool, "t", "d", b));
}

// A string that is not UTF-8 cannot be written as JSON: such an item counts as its name.
TEST(ItemText, AnUnwritableObjectCountsTheNameAlone) {
  // 0xE9 opens a three-byte UTF-8 sequence, and here the string ends right after it.
  const std::optional<std::string> bad = std::string("caf\xE9");
  // The fallback drops the whole object, the valid schema included, not just the bad description.
  EXPECT_EQ(item_text(ItemKind::Tool, "tool", bad, json::object()), "tool");
  // The bad byte can also sit deep in extra: json stores it unchecked, and it only fails when
  // dumped.
  EXPECT_EQ(item_text(ItemKind::Prompt, "prompt", none, json::array({json("x\xFF")})), "prompt");
  EXPECT_EQ(tokens::item_tokens(ItemKind::Tool, "tool", bad, json::object()), tokens::count_tokens("tool"));
  // Resource lines are not JSON: they are counted with the bad byte repaired.
  EXPECT_EQ(item_text(ItemKind::Resource, "r", bad, json("u")), "u\nr\ncaf\xE9");
}

}  // namespace
