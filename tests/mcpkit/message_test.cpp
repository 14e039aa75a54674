/*
 * Pins down how JSON-RPC 2.0 text becomes a Message and how a Message becomes text again. Parsing
 * gives a variant whose alternative tells requests, notifications, responses and errors apart, or
 * an error text. Serializing is compared with the dump of to_json, so the direct writer and the
 * built value have to agree, and members kept as RawJson text are held against a request whose
 * params were built whole. The remaining tests cover the nesting limit, the replacement of invalid
 * Unicode, the integer range of ids and the display texts of RequestError.
 */
#include "mcpkit/message.hpp"

#include <gtest/gtest.h>

#include "mcpkit/capped_json.hpp"
#include "mcpkit/request_error.hpp"
#include "support/rss.hpp"

namespace {

using namespace mcpkit;

TEST(Message, ReadsEachKind) {
  auto req = parse_message(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})");
  ASSERT_TRUE(req.ok());
  auto& r = std::get<Request>(*req);
  EXPECT_EQ(r.id, RequestId(7));
  EXPECT_EQ(r.method, "tools/call");
  EXPECT_EQ((*r.params)["name"], "x");

  // Without an id the message is a notification, and missing params stay an empty optional instead
  // of becoming a null value.
  auto note = parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(std::get<Notification>(*note).params);

  auto res = parse_message(R"({"jsonrpc":"2.0","id":"a-1","result":{}})");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(std::get<Response>(*res).id, RequestId(std::string("a-1")));

  // An error may carry a null id, which reads as no id; on a request the same null is refused, as
  // the next test shows. display() appends the dump of the data in parentheses.
  auto err = parse_message(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"bad","data":[1]}})");
  ASSERT_TRUE(err.ok());
  auto& e = std::get<ErrorResponse>(*err);
  EXPECT_FALSE(e.id);
  EXPECT_EQ(e.error.display(), "-32700: bad([1])");
}

TEST(Message, RefusesWhatIsNotJsonRpc2) {
  // Apart from the first three, the entries are near misses of a valid message, for instance a
  // params scalar, a result without an id, or a result together with an error. The last id,
  // 18446744073709551615, is 2^64 - 1: it fits an unsigned 64-bit integer but not the signed range
  // ids are read in.
  for (const char* text : {
           "", "[]", "not json", R"({"id":1,"method":"m"})", R"({"jsonrpc":"1.0","id":1,"method":"m"})",
           R"({"jsonrpc":"2.0","id":null,"method":"m"})", R"({"jsonrpc":"2.0","id":1.5,"method":"m"})",
           R"({"jsonrpc":"2.0","id":true,"method":"m"})", R"({"jsonrpc":"2.0","id":1,"method":5})",
           R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", R"({"jsonrpc":"2.0","id":1})",
           R"({"jsonrpc":"2.0","result":{}})", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":""}})",
           R"({"jsonrpc":"2.0","id":1,"error":{"message":"x"}})", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"x"}})",
           R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})",
       }) {
    EXPECT_FALSE(parse_message(text).ok()) << text;
  }
}

TEST(Message, WritesOneCompactLineWithSortedKeys) {
  Message m = Request{RequestId(std::string("x")), "tools/call", json{{"name", "echo"}, {"arguments", {{"b", 1}, {"a", 2}}}}};
  // The arguments are given as b, a and come out as a, b. The envelope's own keys follow the same
  // order, which puts id before jsonrpc.
  EXPECT_EQ(serialize(m),
            R"({"id":"x","jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":2,"b":1},"name":"echo"}})");
  // A missing id is written as null, while missing data is left out of the error object.
  EXPECT_EQ(serialize(ErrorResponse{std::nullopt, {-32601, "m", std::nullopt}}),
            R"({"error":{"code":-32601,"message":"m"},"id":null,"jsonrpc":"2.0"})");
  // Text from a peer may carry invalid UTF-8; writing replaces it instead of failing.
  EXPECT_EQ(serialize(Notification{"n", json{{"t", std::string("a\xff")}}}),
            "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"t\":\"a\xEF\xBF\xBD\"}}");
}

TEST(Message, WritesEachKindAsItsValueDumps) {
  // Combines an empty object, keys that need sorting, a null and a byte that is no UTF-8, so that
  // params, results and error data each meet all of them.
  const json big = json::array({json::object(), json{{"z", 1}, {"a", nullptr}}, "t\xff"});
  const std::vector<Message> cases{
      Request{RequestId(7), "m", std::nullopt},
      Request{RequestId(std::string("s")), "tools/call", big},
      Notification{"n", std::nullopt},
      Notification{"n", json{{"p", big}}},
      Response{RequestId(-3), json::object()},
      Response{RequestId(std::string("r")), json{{"content", big}}},
      ErrorResponse{RequestId(1), {-32602, "bad \xff", json{{"d", big}}}},
      ErrorResponse{std::nullopt, {-32700, "Parse error", std::nullopt}},
  };
  // The replace handler is needed on this side too: with the default one, dump throws on the \xff
  // bytes in these cases.
  for (const auto& m : cases) EXPECT_EQ(serialize(m), to_json(m).dump(-1, ' ', false, json::error_handler_t::replace));
}

// A value of many small members costs many times its text; writing it must not build a
// second one (a forwarded call or an answer passes through here whole).
TEST(Message, WritingALargeValueDoesNotCopyIt) {
  using testing_support::peak_rss_bytes;
  using testing_support::reset_peak_rss;
  using testing_support::rss_bytes;
  const std::size_t before = rss_bytes();
  Message m = Request{RequestId(1), "tools/call", json{{"arguments", json{{"a", json::array()}}}}};
  // Refers into m, so the array grows in place and no second copy blurs the measured size.
  json& items = std::get<Request>(m).params->at("arguments").at("a");
  for (int i = 0; i < 1'000'000; ++i) items.push_back(json::object());
  const std::size_t built = rss_bytes() - before;
  // Keeps the comparison meaningful: above 40 MiB, the quarter allowed below is more than 10 MiB,
  // which has room for about 3 MB of text but not for a second value.
  ASSERT_GT(built, 40 * testing_support::kMiB);
  // Peak and baseline are taken anew after the building, so that only what serialize needs on top
  // is counted.
  reset_peak_rss();
  const std::size_t start = rss_bytes();
  const std::string text = serialize(m);
  const std::size_t writing = peak_rss_bytes() - start;
  // A million "{}" are 2,000,000 bytes and the commas between them 999,999, which makes 2,999,999
  // on top of the same message with an empty array.
  EXPECT_EQ(text.size(), 3'000'000 - 1 + std::string(R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":[]}}})").size());
  EXPECT_LT(writing, built / 4) << "built " << built << " B, writing took " << writing << " B more";
}

// Members kept as text go out as that text, merged with the built ones in key order: what
// is written is the message the merged value would make.
TEST(Message, WritesRawMembersAsTheirTextInKeyOrder) {
  const json items = json::array({json::object(), json{{"z", 1}, {"a", "\u00e9\n"}}, 1.5, -7});
  struct Case {
    std::optional<json> params;
    json raw;  // each member kept as text
  };
  // Raw members meet absent params, empty params and built neighbours; in the fourth row a, c and
  // e have to be woven around b and d. The last row has no raw member at all.
  const std::vector<Case> cases = {
      {std::nullopt, json{{"arguments", items}}},
      {json::object(), json{{"arguments", items}}},
      {json{{"name", "t"}, {"_meta", {{"progressToken", 3}}}}, json{{"arguments", json{{"x", items}}}}},
      {json{{"b", 1}, {"d", 2}}, json{{"a", items}, {"c", items}, {"e", json::object()}}},
      {json{{"b", 1}}, json::object()},
  };
  for (const auto& c : cases) {
    Request r{RequestId(4), "tools/call", c.params};
    json merged = c.params.value_or(json::object());
    for (const auto& [name, value] : c.raw.items()) {
      r.raw_params.emplace(name, RawJson::of(value));
      merged[name] = value;
    }
    // Raw members alone are enough to make a params object, as the first row needs, so params are
    // absent only when neither source has anything.
    Request whole{RequestId(4), "tools/call", c.params || !c.raw.empty() ? std::optional<json>(merged) : std::nullopt};
    EXPECT_EQ(serialize(r), serialize(whole)) << merged.dump();
    EXPECT_EQ(to_json(r), to_json(whole));
  }
  // A text keeps its own spelling.
  auto text = std::make_shared<const std::string>(R"({ "n": 1.50, "big": 123456789012345678901234567890 })");
  // The 2 is the nesting already around the value: the message object and its params.
  auto kept = RawJson::checked(text, *text, 2);
  ASSERT_TRUE(kept.ok());
  Request r{RequestId(1), "tools/call", json{{"name", "t"}}};
  r.raw_params.emplace("arguments", *kept);
  // The blanks, 1.50 and the 30-digit integer survive because the text is copied through; a built
  // value would hold doubles and print them differently.
  EXPECT_EQ(serialize(r), R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)" + *text +
                              R"(,"name":"t"}})");
}

TEST(RawJson, KeepsOnlyWhatTheReaderWouldRead) {
  auto owned = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  struct Case {
    std::string text;
    int depth;
    std::optional<std::string> kept;  // nothing: refused
    std::string refusal;
  };
  // 126 brackets inside 2 outer levels make exactly the 128 allowed; with 3 outer levels the same
  // text reaches 129 and is refused.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::vector<Case> cases = {
      {" {\"a\": [1, 2]} ", 2, "{\"a\": [1, 2]}", ""},
      {"{\"a\":\n[1,\r\n2]}", 2, "{\"a\":[1,2]}", ""},
      {"{\"a\":\"\xFF\\udc00\"}", 2, "{\"a\":\"\xEF\xBF\xBD\\ufffd\"}", ""},
      {"[1,,2]", 2, std::nullopt, "not valid JSON"},
      {"{\"a\":1} {}", 2, std::nullopt, "not valid JSON"},
      {"", 2, std::nullopt, "not valid JSON"},
      {deep, 2, deep, ""},
      {deep, 3, std::nullopt, std::string(kTooDeep)},
  };
  for (const auto& c : cases) {
    auto text = owned(c.text);
    auto got = RawJson::checked(text, *text, c.depth);
    ASSERT_EQ(got.ok(), c.kept.has_value()) << c.text;
    if (!got.ok()) {
      EXPECT_EQ(got.error(), c.refusal);
      continue;
    }
    EXPECT_EQ(got->text(), *c.kept);
    // Text that reads as it is stays where it is, without a copy.
    const bool shared = got->text().data() >= text->data() && got->text().data() < text->data() + text->size();
    // Line breaks and the \xFF byte are what force a rewritten copy in these rows. Trimming does
    // not, since it only narrows the view into the same buffer.
    EXPECT_EQ(shared, c.text.find_first_of("\n\r\xFF") == std::string::npos) << c.text;
  }
}

// The flow's text of members kept as text is laid out as the writer lays out their values,
// and cut as it is written.
TEST(CappedJson, LaysOutRawMembersAsTheirValues) {
  json items = json::array();
  for (int i = 0; i < 3000; ++i) items.push_back(json{{"n", i}, {"s", "\u00e9\"\\"}, {"e", json::array()}, {"o", json::object()}});
  const json params = {{"name", "t"}, {"_meta", {{"k", {1, 2}}}}};
  // "arguments" sorts between the built "_meta" and "name", and "zz" after both, so the layout has
  // to switch between built and raw members.
  const json raw = {{"arguments", {{"items", items}, {"x", 1.25}}}, {"zz", json::array({json::array({1})})}};
  RawMembers members;
  json merged = params;
  for (const auto& [name, value] : raw.items()) {
    members.emplace(name, RawJson::of(value));
    merged[name] = value;
  }
  // The first two caps cut the text, near its start and inside the items, while the last leaves it
  // whole; both fields have to agree in each case.
  for (std::size_t cap : {std::size_t{40}, std::size_t{5000}, std::size_t{1} << 30}) {
    CappedJson got = capped_pretty_json(params, members, cap);
    CappedJson want = capped_pretty_json(merged, cap);
    EXPECT_EQ(got.kept, want.kept) << cap;
    EXPECT_EQ(got.beyond, want.beyond) << cap;
  }
  // Only text: no built members at all.
  EXPECT_EQ(capped_pretty_json(json(), members, 1 << 30).kept, capped_pretty_json(raw, 1 << 30).kept);
}

std::string deep_notification(int levels) {
  return R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

// The envelope counts: two levels for the message and its params, the rest is the data.
TEST(Message, DepthIsCheckedBeforeAValueIsBuilt) {
  EXPECT_TRUE(parse_message(deep_notification(126)).ok());
  // 127 arrays and the two envelope levels make 129, the first depth past the limit. The far
  // deeper texts have to end in the same error.
  for (int levels : {127, 1000, 100000}) {
    auto m = parse_message(deep_notification(levels));
    ASSERT_FALSE(m.ok()) << levels;
    EXPECT_EQ(m.error(), kTooDeep) << levels;
  }
  EXPECT_EQ(kTooDeep, "JSON nested deeper than 128 levels");
  EXPECT_EQ(parse_message("{\"jsonrpc\":").error(), "not valid JSON");
}

// What JSON.stringify sends for a string cut inside an emoji, and a raw byte that is no
// UTF-8: one character is lost, not the answer.
TEST(Message, BadTextInAnAnswerReadsAsReplacementCharacters) {
  std::string line = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"cut","description":"robot \ud83d"},)"
                     "{\"name\":\"raw\",\"description\":\"byte \xff end\"}]}}";
  auto m = parse_message(line);
  ASSERT_TRUE(m.ok()) << m.error();
  const json& tools = std::get<Response>(*m).result["tools"];
  EXPECT_EQ(tools[0]["description"], "robot \xEF\xBF\xBD");
  EXPECT_EQ(tools[1]["description"], "byte \xEF\xBF\xBD end");
  // Written out again it is valid UTF-8 and reads back the same.
  auto again = parse_message(serialize(*m));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(serialize(*again), serialize(*m));
}

// Both ends of the signed 64-bit range are accepted and one step past either is refused. 1e2 is
// refused although it equals 100, because its spelling makes it a floating-point number. Of two
// ids the later one counts, even when it changes the type.
TEST(Message, IdsKeepTheirIntegerReading) {
  struct Case {
    const char* text;
    std::optional<RequestId> id;  // none: refused
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":-0,"method":"m"})", RequestId(0)},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"m"})", RequestId(INT64_MIN)},
      {R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"m"})", RequestId(INT64_MAX)},
      {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"m"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"m"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"m"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"id":"second","method":"m"})", RequestId(std::string("second"))},
  };
  for (const auto& c : cases) {
    auto m = parse_message(c.text);
    ASSERT_EQ(m.ok(), c.id.has_value()) << c.text;
    if (c.id) {
      EXPECT_EQ(std::get<Request>(*m).id, *c.id) << c.text;
    }
  }
}

TEST(RequestError, DisplayTexts) {
  EXPECT_EQ(RequestError::rpc({-32602, "bad args", std::nullopt}).display(), "Mcp error: -32602: bad args");
  EXPECT_EQ(RequestError::rpc({-1, "m", json{{"k", "v"}}}).display(), R"(Mcp error: -1: m({"k":"v"}))");
  EXPECT_EQ(RequestError::unexpected().display(), "Unexpected response type");
  EXPECT_EQ(RequestError::send_failed("Broken pipe (os error 32)").display(),
            "Transport send error: Broken pipe (os error 32)");
  EXPECT_EQ(RequestError::closed().display(), "Transport closed");
  EXPECT_EQ(RequestError::cancelled("user stop").display(), "task cancelled for reason user stop");
  EXPECT_EQ(RequestError::cancelled(std::nullopt).display(), "task cancelled for reason <unknown>");
  EXPECT_EQ(RequestError::timeout(std::chrono::seconds(10)).display(), "request timeout after PT10S");
  // Fractions of a second are written as decimals without trailing zeros: 1500 ms gives 1.5 and 5
  // ms gives 0.005.
  EXPECT_EQ(RequestError::timeout(std::chrono::milliseconds(1500)).display(), "request timeout after PT1.5S");
  EXPECT_EQ(iso8601_duration(std::chrono::milliseconds(5)), "PT0.005S");
}

}  // namespace
