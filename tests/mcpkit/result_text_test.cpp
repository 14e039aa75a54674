// A result kept as text must read, print and pass on as the built value would: the pretty
// flow text written from the text is the value's byte for byte, a large response read with
// its result kept as text carries the value parse_message builds, and the members a listing
// looks at are found where the reader finds them. Checked on a table of hostile texts and on
// many mutations of them.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jsonio/checked_walk.hpp"
#include "jsonio/lossy_check.hpp"
#include "jsonio/lossy_parser.hpp"
#include "mcpkit/capped_json.hpp"
#include "mcpkit/message.hpp"
#include "support/nested_json.hpp"

namespace {

using mcpkit::json;

using testing_support::nested_json;

// Texts a server may send; each reads (or is refused) the same either way.
const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = {
      R"({"name":"plain","description":"d","inputSchema":{"type":"object"}})",
      R"({"z":1,"name":"unsorted","a":{"y":[3,2,1],"b":true},"m":null})",
      R"({"\u006eame":"escaped key","n\u0061me":"again"})",
      R"({"name":1,"name":"last one wins"})",
      R"({"name":"first","name":2})",
      "{\"name\":\"bad \xFF\xFE bytes\",\"d\":\"cut emoji \xF0\x9F\x98\"}",
      R"({"name":"lone \ud800 high","d":"lone \udc00 low","p":"pair \ud83d\ude00","q":"\ud800\ud800"})",
      R"({"name":"escapes \/ \u00e9 \" \\ \b \f \n \r \t \u0001 \u001F \u007f","e":"\u2028"})",
      "{\"name\" :\r\"carriage\" ,\t\"x\" : [ 1 ,\r 2 ] }",
      R"({"numbers":[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5,1e2,1E-2,-0.0,12345678901234567890123,1e-400,2.5e+300]})",
      R"({"empty":{},"list":[],"nested":[{},[[]],{"a":{}}],"name":""})",
      R"({"b":1,"a":2,"b":3,"a":{"z":1,"z":2}})",
      R"(["not", "an", {"object":true}])",
      R"("just a string")",
      "null",
      "true",
      "-12.5e3",
      "\xEF\xBB\xBF{\"bom\":true}",
      "  {\"padded\":[ \"a\" , \"b\" ]}  ",
      nested_json(100, "\"deep\""),
      nested_json(126, "1"),
      nested_json(130, "1"),
      "{\"name\":\"" + std::string(70000, 'x') + "\",\"tail\":\"after the cap\"}",
      R"({"name":"x",})",
      R"({"name":"x" "y":1})",
      R"({"name":1e400})",
      "{\"ctl\":\"a\x01" "b\"}",
  };
  return texts;
}

// What the value path makes of a text: the pretty flow text of its built value.
mcpkit::CappedJson from_value(const std::string& text, std::size_t cap) {
  auto v = jsonio::parse_lossy(text);
  return mcpkit::capped_pretty_json(*v, cap);
}

// Runs every check on one text; returns whether the text was accepted.
bool compare_paths(const std::string& text) {
  auto value = jsonio::parse_lossy(text);
  auto owner = std::make_shared<const std::string>(text);
  auto raw = mcpkit::RawJson::checked(owner, *owner, 0);
  EXPECT_EQ(value.ok(), raw.ok());
  if (!value.ok() || !raw.ok()) return false;
  EXPECT_EQ(raw->value(), *value);
  for (std::size_t cap : {std::size_t{65536}, std::size_t{37}}) {
    auto want = from_value(text, cap);
    auto got = mcpkit::capped_pretty_text(raw->text(), cap);
    EXPECT_EQ(got.kept, want.kept) << "cap " << cap;
    EXPECT_EQ(got.beyond, want.beyond) << "cap " << cap;
  }
  if (value->is_object()) {
    // The member a listing renames is the one the reader kept.
    std::string_view name = jsonio::member_value(raw->text(), "name");
    if (value->contains("name")) {
      EXPECT_FALSE(name.empty());
      if (!name.empty()) {
        EXPECT_EQ(*jsonio::parse_lossy(name), (*value)["name"]);
      }
    } else {
      EXPECT_TRUE(name.empty());
    }
  }
  // A large response keeps it as text, and says the same as one built whole.
  std::string line = "{\"id\":7,\"jsonrpc\":\"2.0\",\"pad\":\"" + std::string(mcpkit::kResultTextBytes, 'p') +
                     "\",\"result\":" + text + "}";
  auto whole = mcpkit::parse_message(line);
  auto kept = mcpkit::parse_message_keeping_result(std::make_shared<const std::string>(line));
  EXPECT_EQ(whole.ok(), kept.ok());
  if (whole.ok() && kept.ok()) {
    const auto& w = std::get<mcpkit::Response>(*whole);
    const auto& k = std::get<mcpkit::Response>(*kept);
    EXPECT_TRUE(k.raw_result.has_value());
    EXPECT_TRUE(k.result.is_null());
    EXPECT_EQ(k.id, w.id);
    if (k.raw_result) {
      EXPECT_EQ(k.raw_result->value(), w.result);
    }
    // Written on, the text reads as the value written whole.
    EXPECT_EQ(json::parse(mcpkit::serialize(*kept)), json::parse(mcpkit::serialize(*whole)));
    EXPECT_EQ(mcpkit::to_json(*kept), mcpkit::to_json(*whole));
  }
  return true;
}

TEST(ResultText, HostileTextsReadPrintAndPassOnAsTheirValues) {
  int accepted = 0;
  for (const auto& text : hostile_texts()) {
    SCOPED_TRACE(text.substr(0, 120));
    if (compare_paths(text)) ++accepted;
  }
  // The refused ones are refused by both paths; most are read.
  EXPECT_GE(accepted, 20);
}

TEST(ResultText, MutatedTextsReadPrintAndPassOnAsTheirValues) {
  std::mt19937 random(20261216);
  const std::string alphabet = "{}[]\",:\\u0aZ \r\t-.e9\xFF\xED\xA0\x80\xF0\x9F";
  int accepted = 0;
  int tried = 0;
  for (const auto& seed : hostile_texts()) {
    if (seed.size() > 4000) continue;  // the large ones cost the most and add no shapes
    for (int round = 0; round < 150; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0: text[at] = c; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default: text.erase(at, 1);
        }
      }
      ++tried;
      SCOPED_TRACE(text.substr(0, 200));
      if (compare_paths(text)) ++accepted;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Enough of the mutations stay valid JSON to mean something.
  EXPECT_GT(accepted, tried / 10);
}

TEST(ResultText, AResponseBelowTheBoundIsBuiltAndOtherMessagesAreReadAsBefore) {
  auto small = mcpkit::parse_message_keeping_result(
      std::make_shared<const std::string>(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})"));
  ASSERT_TRUE(small.ok());
  EXPECT_FALSE(std::get<mcpkit::Response>(*small).raw_result);
  EXPECT_EQ(std::get<mcpkit::Response>(*small).result, (json{{"tools", json::array()}}));

  const std::string pad(mcpkit::kResultTextBytes, 'p');
  const std::vector<std::string> lines = {
      R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":"r","method":"sampling/createMessage","params":{"x":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m"},"result":")" + pad + "\"}",
      R"({"jsonrpc":"1.0","id":3,"result":")" + pad + "\"}",
      R"({"jsonrpc":"2.0","result":")" + pad + "\"}",
      "[\"" + pad + "\"]",
      // Envelopes the result is found in, or not, without checking the text first.
      "\xEF\xBB\xBF {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"a\":\"" + pad + "\"}} ",
      R"({"jsonrpc":"2.0","id":1,"r\u0065sult":{"a":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":1,"result":{"first":")" + pad + R"("},"result":{"last":1}})",
      R"({"jsonrpc":"2.0","id":1,"result":{"first":1},"result":{"last":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":1,"result":{"bad":)" + pad + R"(},"result":{"last":1}})",
      R"({"jsonrpc":"2.0","id":1,"x":{"result":")" + pad + R"("},"result":1})",
      R"({"jsonrpc":"2.0","id":1,"k\"result":")" + pad + R"(","result":[]})",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad + "\"}} trailing",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad + "\"}",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad,
      R"({"jsonrpc":"2.0","id":1 "result":{"a":")" + pad + "\"}}",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad + "\"},}",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad + "\"},\"pad\":" + nested_json(127, "0") + "}",
      R"({"jsonrpc":"2.0","id":1,"result":{"a":")" + pad + "\"},\"pad\":" + nested_json(128, "0") + "}",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"a\":\"\xFF" + pad + "\\ud800\"}}",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + nested_json(127, "\"" + pad + "\"") + "}",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + nested_json(128, "\"" + pad + "\"") + "}",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.substr(0, 80));
    auto whole = mcpkit::parse_message(line);
    auto kept = mcpkit::parse_message_keeping_result(std::make_shared<const std::string>(line));
    ASSERT_EQ(whole.ok(), kept.ok());
    if (!whole.ok()) {
      EXPECT_EQ(kept.error(), whole.error());
      continue;
    }
    EXPECT_EQ(mcpkit::to_json(*kept), mcpkit::to_json(*whole));
    // Written on as the peer wrote it ("\ufffd" for a lone surrogate, say): the same value.
    EXPECT_TRUE(json::parse(mcpkit::serialize(*kept)) == json::parse(mcpkit::serialize(*whole)));
  }
}

}  // namespace
