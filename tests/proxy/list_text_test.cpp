// The lists on "/mcp" are merged from the servers' own text, never built: what the client
// gets, and the flow text and tokens the user sees, are what merging the built values gives
// (the same servers listed through catalog::list_all, items renamed or left out by the
// same rules), on hostile items from real stdio servers.

#include <gtest/gtest.h>

#include <fstream>

#include "catalog/catalog.hpp"
#include "handler_fixture.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/handler/flow_text.hpp"
#include "support/nested_json.hpp"
#include "tokens/tokens.hpp"

namespace {

using namespace proxy_test;

using testing_support::nested_json;

// Items as a server may write them, each with what it shows.
const std::vector<std::string>& hostile_items() {
  static const std::vector<std::string> items = {
      R"({"name":"plain","description":"d","inputSchema":{"type":"object"}})",
      R"({ "z" : 1 ,	"name" : "spaced" , "a" : [ 1 , 2 ] })",
      "{\"name\":\r\"carriage returns between tokens\",\r\"x\":1}",
      R"({"\u006eame":"escaped key"})",
      R"({"name":1,"name":"the last name counts"})",
      R"({"name":"a first name","name":2})",
      R"({"name":null})",
      R"({"title":"no name"})",
      R"("a string")",
      R"([1,2])",
      "null",
      "42",
      R"({"name":""})",
      "{\"name\":\"bad \xFF bytes\",\"description\":\"cut emoji \xF0\x9F\x98\"}",
      R"({"name":"lone \ud800 surrogate","description":"\udc00 and a pair \ud83d\ude00"})",
      R"({"name":"odd escapes \/ \u00e9 \" \\ \u001F","description":"\u2028"})",
      R"({"name":"numbers","n":[-0,1.0,1e2,18446744073709551615,-9223372036854775808,0.1,2.5e+300]})",
      "{\"name\":\"deep\",\"inputSchema\":" + nested_json(61, "1") + "}",
      R"({"name":"dup keys","a":1,"a":{"b":1,"b":2}})",
  };
  return items;
}

std::string joined(const std::vector<std::string>& items, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < items.size(); ++i) {
    if (!out.empty()) out += " ,";
    out += items[i];
  }
  return out;
}

class ListText : public HandlerFixture {
 protected:
  void connect_pages(const std::string& id, const std::string& name, const std::vector<std::string>& pages) {
    const auto file = dir.path() / (id + ".pages");
    std::ofstream out(file, std::ios::binary);
    for (const auto& p : pages) out << p << '\n';
    out.close();
    connect(id, name, "raw_pages.mjs", {{"FIXTURE_PAGES_FILE", file.string()}});
  }

  // What merging the built values gives: each connected server listed by catalog::list_all,
  // in route order, a failing one left out, names renamed or items left out by the rules the
  // proxy applies.
  json value_path(const std::string& method, const std::string& key, bool prefixed) {
    json items = json::array();
    for (const auto& route : routes) {
      auto peer = rt.block_on(manager.peer(route.id));
      if (!peer) continue;
      auto listed = rt.block_on(catalog::list_all(*peer, method, key));
      if (!listed) continue;
      for (auto& item : listed->records) {
        if (prefixed) {
          if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
          item["name"] = route.slug + "__" + item["name"].get<std::string>();
        }
        items.push_back(std::move(item));
      }
    }
    return json{{key, std::move(items)}};
  }

  // Lists through the proxy and compares the answer and its flow with the value path.
  void expect_as_value_path(int id, const std::string& method, const std::string& key, bool prefixed) {
    SCOPED_TRACE(method);
    const json want = value_path(method, key, prefixed);
    auto c = client();
    auto got = c->request(id, method);
    ASSERT_EQ(got["event"], "result") << got.dump().substr(0, 500);
    EXPECT_EQ(got["result"], want);
    auto f = flows();
    ASSERT_FALSE(f.empty());
    const auto& flow = f.back();
    EXPECT_EQ(flow.method, method);
    EXPECT_EQ(flow.status, 200);
    // The text the user reads, cut where it was, and its tokens: the value's, exactly.
    const proxy::CappedBody res = proxy::handler::flow_text(want);
    EXPECT_EQ(flow.res_json, res.text);
    EXPECT_EQ(flow.tokens, tokens::count_tokens(flow.req_json) + tokens::count_tokens(res.text) +
                               res.dropped_chars / 4);
  }
};

// Padding that makes a page large enough to be kept as text (a smaller one is built, and
// its text written from the value).
const std::string& pad() {
  static const std::string p = "\"pad\":\"" + std::string(mcpkit::kResultTextBytes, 'p') + "\"";
  return p;
}

// A page holding the items under each of the three keys, then `rest`.
std::string page(const std::string& items, const std::string& rest = "") {
  std::string p = "{" + pad() + ",\"tools\":[" + items + "] , \"prompts\":[" + items + "],\"resources\":[" + items + "]";
  if (!rest.empty()) p += "," + rest;
  return p + "}";
}

TEST_F(ListText, HostileItemsFromEveryPageReadAsTheValuePathWouldMakeThem) {
  const auto& items = hostile_items();
  // Three pages: a cursor written with an escape, a list given twice (the last counts).
  connect_pages("alpha", "Alpha",
                {page(joined(items, 0, 7), "\"nextCursor\":\"pag\\u0065-1\""),
                 "{ " + pad() + ", \"tools\" : [\"dropped\"] ,\"prompts\":[],\"resources\":[], \"nextCursor\" : \"page-2\" , \"tools\" : [" +
                     joined(items, 7, 13) + "] }",
                 page(joined(items, 13, items.size()), "\"nextCursor\":null")});
  connect_pages("beta", "Beta", {page(joined(items, 0, items.size()))});
  // A server whose answer is no list, and one whose tools fail (it lists one prompt): left
  // out where they fail.
  connect_pages("gamma", "Gamma", {"{" + pad() + R"(,"tools":{"not":"a list"},"prompts":7,"resources":"none"})"});
  connect("delta", "Delta", "failing_list.mjs");
  start();
  expect_as_value_path(1, "tools/list", "tools", true);
  expect_as_value_path(2, "prompts/list", "prompts", true);
  // Resources are not renamed and keep every item, objects or not.
  expect_as_value_path(3, "resources/list", "resources", false);
}

TEST_F(ListText, AHugeListingIsCutInItsFlowAsItsValueWouldBe) {
  auto items = hostile_items();
  // Past the flow log's cap and the bound of texts written late.
  for (int i = 0; i < 400; ++i) {
    items.push_back("{\"name\":\"t" + std::to_string(i) + "\",\"description\":\"" + std::string(600, 'd') +
                    "\",\"inputSchema\":{\"type\":\"object\",\"required\":[\"id\"],\"properties\":{\"id\":{\"type\":\"string\"}}}}");
  }
  items.push_back("{\"name\":\"huge\",\"description\":\"" + std::string(3 << 20, 'h') + "\"}");
  connect_pages("alpha", "Alpha", {"{\"tools\":[" + joined(items, 0, items.size()) + "]}"});
  connect_pages("beta", "Beta", {"{\"tools\":[" + joined(items, 0, 20) + "]}"});
  start();
  expect_as_value_path(1, "tools/list", "tools", true);
}

}  // namespace
