/*
 * Checks the JSON form of the stored records in both directions: text is parsed, a type's `read`
 * fills a record from the parsed value, and `to_json` with `dump_compact` turns a record back into
 * text. Key order, defaults for missing keys and error wording are compared as exact strings, so a
 * change to any of them shows here. Reading goes through one helper that reduces parse and read
 * failures to their message. `effective_host` is tested without JSON, on fields set directly. The
 * tests share no state and can run in any order.
 */
#include "store/records.hpp"

#include <gtest/gtest.h>

#include "jsonio/parser.hpp"
#include "store/server_config.hpp"

namespace {

using store::AuthKind;
using store::ServerConfig;
using store::TransportConfig;

// `read` is called unqualified, so the overload is found through the namespace of T when the
// template is instantiated; a new record type needs its `read` beside it. The caller gets a record
// only if both steps succeed, and a half-filled `out` is dropped on failure.
template <class T>
rt::Result<T, std::string> read_text(const std::string& text) {
  auto v = jsonio::parse(text);
  if (!v) return rt::err(v.error().message);
  T out{};
  if (auto s = read(*v, out); !s) return rt::err(s.error().message);
  return out;
}

// The transport's fields are written flat into the server's own object, after id and name and led
// by the "transport" tag, not nested under it.
TEST(ServerConfigJson, WritesKeysInDeclaredOrder) {
  ServerConfig stdio{"id1", "Local", {TransportConfig::Stdio{"npx", {"-y", "srv"}, {"TOKEN"}}}};
  EXPECT_EQ(jsonio::dump_compact(to_json(stdio)),
            R"({"id":"id1","name":"Local","transport":"stdio","command":"npx","args":["-y","srv"],"envKeys":["TOKEN"]})");
  // Empty lists are written as [] and not left out.
  ServerConfig http{"id2", "Remote", {TransportConfig::Http{"https://x/mcp", AuthKind::OAuth, {}, {}}}};
  EXPECT_EQ(jsonio::dump_compact(to_json(http)),
            R"({"id":"id2","name":"Remote","transport":"http","url":"https://x/mcp","auth":"oauth","headerNames":[],"passthroughHeaders":[]})");
}

// In the second text "command" comes before the tag that says which variant it belongs to, so the
// reader cannot settle the variant from the keys in the order they arrive. Both texts leave out
// "args", which gives an empty list.
TEST(ServerConfigJson, ReadsTheTagWhereverItStands) {
  auto first = read_text<ServerConfig>(R"({"id":"a","name":"n","transport":"stdio","command":"c"})");
  auto last = read_text<ServerConfig>(R"({"command":"c","name":"n","id":"a","transport":"stdio"})");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*first, *last);
  EXPECT_EQ(first->transport.stdio()->args.size(), 0u);
}

TEST(ServerConfigJson, HttpDefaultsAndForeignKeysAreSkipped) {
  // "envKeys" holds a number where the stdio variant has a list. With the http tag chosen, that
  // key is skipped without a look at its type.
  auto s = read_text<ServerConfig>(R"({"id":"a","name":"n","transport":"http","url":"u","command":"c","envKeys":5})");
  ASSERT_TRUE(s.ok()) << s.error();
  const auto* h = s->transport.http();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->auth, AuthKind::None);
  EXPECT_TRUE(h->header_names.empty());
  EXPECT_TRUE(h->passthrough_headers.empty());
  // The other variant's key is gone from what is written back.
  EXPECT_EQ(jsonio::dump_compact(to_json(*s)).find("command"), std::string::npos);
}

// When several keys are missing, the first in declared order is named: the row without id and name
// reports `id`. Tags and auth names match by exact case, so `Stdio` and `Bearer` are unknown. A
// repeated key is refused even if both values agree, as with "transport" given twice as "stdio".
TEST(ServerConfigJson, Failures) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each row names Case, because the loop cannot deduce an element type from bare nested braces.
  for (Case c : {
           Case{R"({"name":"n","transport":"stdio","command":"c"})", "missing field `id`"},
           Case{R"({"transport":"stdio","command":"c"})", "missing field `id`"},
           Case{R"({"id":"a","transport":"stdio","command":"c"})", "missing field `name`"},
           Case{R"({"id":"a","name":"n","command":"c"})", "missing field `transport`"},
           Case{R"({"id":"a","name":"n","transport":"stdio"})", "missing field `command`"},
           Case{R"({"id":"a","name":"n","transport":"http"})", "missing field `url`"},
           Case{R"({"id":"a","name":"n","transport":"ftp"})", "unknown variant `ftp`, expected `stdio` or `http`"},
           Case{R"({"id":"a","name":"n","transport":"Stdio","command":"c"})",
                "unknown variant `Stdio`, expected `stdio` or `http`"},
           Case{R"({"id":"a","name":"n","transport":"http","url":"u","auth":"Bearer"})",
                "unknown variant `Bearer`, expected one of `none`, `bearer`, `oauth`"},
           Case{R"({"id":"a","id":"b","name":"n","transport":"stdio","command":"c"})", "duplicate field `id`"},
           Case{R"({"id":"a","name":"n","transport":"stdio","transport":"stdio","command":"c"})",
                "duplicate field `transport`"},
           Case{R"({"id":"a","name":"n","transport":"stdio","command":"c","args":"x"})",
                "invalid type: string \"x\", expected a sequence"},
           Case{R"("srv")", "invalid type: string \"srv\", expected struct ServerConfig"},
       }) {
    auto s = read_text<ServerConfig>(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

// The same fields read without a surrounding server, so neither id nor name is asked for. The
// error for a value that is no object names the transport type here, not ServerConfig.
TEST(TransportConfigJson, IsReadAloneAsACommandArgument) {
  auto t = read_text<TransportConfig>(R"({"transport":"http","url":"u","auth":"bearer","headerNames":["X-Key"]})");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->http()->auth, AuthKind::Bearer);
  EXPECT_EQ(t->http()->header_names, std::vector<std::string>{"X-Key"});
  auto bad = read_text<TransportConfig>(R"("stdio")");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: string \"stdio\", expected internally tagged enum TransportConfig");
}

TEST(UiPrefsJson, MissingKeysTakeDefaults) {
  auto p = read_text<store::UiPrefs>(R"({"theme":"dark"})");
  ASSERT_TRUE(p.ok()) << p.error();
  store::UiPrefs expected;
  expected.theme = "dark";
  EXPECT_EQ(*p, expected);
  // Pins the defaults themselves, which the comparison with a default-made record above cannot do:
  // it would still pass if a default changed.
  EXPECT_EQ(jsonio::dump_compact(to_json(store::UiPrefs{})),
            R"({"contextBudgetTokens":200000,"railCollapsed":false,"explorerCollapsed":false,"fitWidth":true,)"
            R"("theme":"auto","textScale":100,"lineSpacing":"normal","autoUpdate":true,"reconnectOnLaunch":true,)"
            R"("crashReports":true,"analytics":false})");
  // A number of the right kind but outside the unsigned range is an "invalid value", while an
  // array in place of the object is an "invalid type".
  auto wrong = read_text<store::UiPrefs>(R"({"textScale":-5})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid value: integer `-5`, expected u32");
  EXPECT_EQ(read_text<store::UiPrefs>("[]").error(), "invalid type: sequence, expected struct UiPrefs");
}

// Both ends of the 16-bit range, 0 and 65535, are accepted, and one step past either end is
// refused. 80.0 is refused for its type although it is a whole number: nothing is rounded or
// converted.
TEST(ProxyConfigJson, PortRangeAndWritingOrder) {
  EXPECT_EQ(read_text<store::ProxyConfig>(R"({"port":0})")->port, 0);
  EXPECT_EQ(read_text<store::ProxyConfig>(R"({"port":65535})")->port, 65535);
  EXPECT_EQ(read_text<store::ProxyConfig>(R"({"port":65536})").error(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_text<store::ProxyConfig>(R"({"port":-1})").error(), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(read_text<store::ProxyConfig>(R"({"port":80.0})").error(),
            "invalid type: floating point `80.0`, expected u16");
  EXPECT_EQ(jsonio::dump_compact(to_json(store::ProxyConfig{})),
            R"({"hostMode":"loopback","customHost":"","port":8787,"auth":"bearer"})");
  EXPECT_EQ(read_text<store::ProxyConfig>(R"("x")").error(), "invalid type: string \"x\", expected struct ProxyConfig");
}

TEST(ProxyConfig, EffectiveHost) {
  struct Case {
    const char* mode;
    const char* custom;
    const char* host;
  };
  for (Case c : {
           Case{"loopback", "", "127.0.0.1"},
           Case{"loopback", "10.0.0.1", "127.0.0.1"},
           Case{"any", "", "0.0.0.0"},
           Case{"any", "10.0.0.1", "0.0.0.0"},
           Case{"custom", "192.168.1.5", "192.168.1.5"},
           Case{"custom", " 192.168.1.5 ", " 192.168.1.5 "},
           // A custom mode whose host is not filled in yet stays on loopback.
           Case{"custom", "", "127.0.0.1"},
           Case{"Any", "", "127.0.0.1"},
           Case{"CUSTOM", "10.0.0.1", "127.0.0.1"},
           Case{"", "", "127.0.0.1"},
       }) {
    store::ProxyConfig p;
    p.host_mode = c.mode;
    p.custom_host = c.custom;
    EXPECT_EQ(p.effective_host(), c.host) << c.mode << "/" << c.custom;
  }
}

// A null snapshot and a missing one read as the same empty optional, and both are written back as
// null, so a key that was absent on reading is present after writing.
TEST(FlagJson, SnapshotsAndIncludes) {
  auto with_null = read_text<store::Flag>(R"({"serverId":"s","inputSnapshot":null})");
  auto without = read_text<store::Flag>(R"({"serverId":"s"})");
  ASSERT_TRUE(with_null.ok());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(*with_null, *without);
  EXPECT_EQ(without->includes, store::FlagIncludes{});
  EXPECT_EQ(jsonio::dump_compact(to_json(*without)),
            R"({"serverId":"s","kind":"","item":"","note":"","includes":{"description":false,"schema":false,)"
            R"("input":false,"response":false},"inputSnapshot":null,"responseSnapshot":null})");
  // The snapshot is a text that happens to hold JSON. It is unescaped once to {"a":1} and kept as
  // a string, not parsed further.
  auto snap = read_text<store::Flag>(R"({"responseSnapshot":"{\"a\":1}","includes":{"schema":true}})");
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->response_snapshot, std::optional<std::string>("{\"a\":1}"));
  EXPECT_TRUE(snap->includes.schema);
  // A number is not taken for a truth value, so 1 does not mean true.
  EXPECT_EQ(read_text<store::Flag>(R"({"includes":{"input":1}})").error(),
            "invalid type: integer `1`, expected a boolean");
  // Null stands for "no value" in the snapshots but not here: `includes` may be left out, yet if
  // given it must be an object.
  EXPECT_EQ(read_text<store::Flag>(R"({"includes":null})").error(),
            "invalid type: null, expected struct FlagIncludes");
}

// The time 1765800000123 is far above 4294967295, the 32-bit limit, so it must be held in 64 bits
// and written back with its digits intact. The arguments text is stored as the user left it,
// without a check that it is valid JSON.
TEST(SavedInputJson, KeepsLargeTimesAndTextsVerbatim) {
  auto s = read_text<store::SavedInput>(R"({"createdMs":1765800000123,"argsJson":"not json {"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->created_ms, 1765800000123u);
  EXPECT_EQ(s->args_json, "not json {");
  EXPECT_EQ(jsonio::dump_compact(to_json(*s)),
            R"({"id":"","serverId":"","kind":"","item":"","name":"","argsJson":"not json {","createdMs":1765800000123})");
}

// An empty object equals a default-made record, so no key is required. List elements are checked
// one by one: the error for [1] speaks of the integer inside, not of the list.
TEST(AutoRestoreJson, DefaultsAndTypes) {
  auto a = read_text<store::AutoRestoreConfig>("{}");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, store::AutoRestoreConfig{});
  EXPECT_EQ(read_text<store::AutoRestoreConfig>(R"({"autoConnectServers":[1]})").error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_text<store::AutoRestoreConfig>(R"({"autoStartProxy":"yes"})").error(),
            "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
