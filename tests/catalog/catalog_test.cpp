// The catalog of real node servers whose list answers the tests script exactly.

#include "catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mcp/manager.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "tokens/tokens.hpp"

namespace {

using mcpkit::json;
using testing_support::fixture_script;
using testing_support::node_binary;

class CatalogFetch : public ::testing::Test {
 protected:
  CatalogFetch() : manager(rt) {
    manager.inner()->login_path = [] { return std::optional<std::string>(); };
    auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
    manager.set_event_sink(std::move(tx));
    events = std::move(rx);
  }
  ~CatalogFetch() override {
    for (const auto& id : rt.block_on(manager.connected_ids())) rt.block_on(manager.disconnect(id));
  }

  // Connects catalog.mjs as `id`, its list answers scripted by `script`.
  void serve(const std::string& id, const json& script, std::map<std::string, std::string> env = {}) {
    env["FIXTURE_CATALOG"] = script.dump();
    env["FIXTURE_REQUEST_LOG"] = (dir / (id + ".log")).string();
    auto r = rt.block_on(manager.connect_stdio(id, node_binary(), {fixture_script("catalog.mjs")}, env));
    if (!r) throw std::runtime_error(r.error().display());
    // The health task's first ping reports once on its own; later reports are the listing's.
    for (int i = 0; i < 500 && health_events() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rt::Result<catalog::Catalog, mcp::McpError> fetch(const std::string& id) {
    return rt.block_on(catalog::fetch_server(manager, id));
  }
  // Methods the server received, in order.
  std::vector<std::string> requests(const std::string& id) {
    std::ifstream in(dir / (id + ".log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["method"]);
    return out;
  }
  int health_events() {
    int n = 0;
    while (auto e = events.try_recv())
      if (std::holds_alternative<mcp::HealthEvent>(*e)) ++n;
    return n;
  }

  testing_support::TempDir dir;
  rt::Runtime rt{4};
  mcp::McpManager manager;
  rt::Receiver<mcp::McpEvent> events;
};

std::string tok(std::string_view text) { return std::to_string(tokens::count_tokens(text)); }

TEST_F(CatalogFetch, EveryKindIsListedWithItsTokensInDeclaredOrder) {
  // Keys arrive out of order and with fields the catalog does not take over.
  json script = json::parse(R"({
    "tools/list": [{"tools": [
      {"name": "search", "description": "Find things", "inputSchema": {"type": "object", "properties": {"q": {"type": "string"}}}, "annotations": {"title": "x"}},
      {"inputSchema": {}, "name": "bare"}]}],
    "resources/list": [{"resources": [
      {"uri": "file:///a.txt", "name": "a", "mimeType": "text/plain", "description": "first file", "size": 3},
      {"uri": "file:///b", "name": "b"}]}],
    "resources/templates/list": [{"resourceTemplates": [
      {"uriTemplate": "file:///{path}", "name": "files", "mimeType": "text/plain"}]}],
    "prompts/list": [{"prompts": [
      {"name": "review", "description": "Review code", "arguments": [{"required": true, "name": "code", "extra": 1}, {"name": "style", "title": "Style"}]},
      {"name": "empty", "arguments": []},
      {"name": "none"}]}]
  })");
  serve("s", script);
  auto c = fetch("s");
  ASSERT_TRUE(c.ok()) << c.error().display();

  const std::string search_text =
      R"({"description":"Find things","inputSchema":{"properties":{"q":{"type":"string"}},"type":"object"},"name":"search"})";
  const std::string review_args = R"([{"name":"code","required":true},{"name":"style","title":"Style"}])";
  const std::string expected =
      R"({"tools":[{"name":"search","description":"Find things","tokens":)" + tok(search_text) +
      R"(,"inputSchema":{"properties":{"q":{"type":"string"}},"type":"object"}},)" +
      R"({"name":"bare","tokens":)" + tok(R"({"inputSchema":{},"name":"bare"})") + R"(,"inputSchema":{}}],)" +
      R"("resources":[{"name":"a","description":"first file","tokens":)" + tok("file:///a.txt\na\nfirst file") +
      R"(,"uri":"file:///a.txt","mimeType":"text/plain"},)" +
      R"({"name":"b","tokens":)" + tok("file:///b\nb") + R"(,"uri":"file:///b"}],)" +
      R"("templates":[{"name":"files","tokens":)" + tok("file:///{path}\nfiles") +
      R"(,"mimeType":"text/plain","uriTemplate":"file:///{path}"}],)" +
      R"("prompts":[{"name":"review","description":"Review code","tokens":)" +
      tok(R"({"arguments":)" + review_args + R"(,"description":"Review code","name":"review"})") +
      R"(,"arguments":)" + review_args + "},"  +
      R"({"name":"empty","tokens":)" + tok(R"({"arguments":[],"name":"empty"})") + R"(,"arguments":[]},)" +
      R"({"name":"none","tokens":)" + tok(R"({"name":"none"})") + "}],";
  std::string got = catalog::write_json(*c).text;
  ASSERT_EQ(got.substr(0, expected.size()), expected);

  const auto& t = c->per_kind_tokens;
  auto sum = [](const std::vector<catalog::CatalogItem>& v) {
    std::uint64_t s = 0;
    for (const auto& i : v) s += i.tokens;
    return s;
  };
  EXPECT_EQ(t.tools, sum(c->tools));
  EXPECT_EQ(t.prompts, sum(c->prompts));
  EXPECT_EQ(c->total_tokens, t.tools + t.resources + t.templates + t.prompts);
  EXPECT_EQ(got.substr(expected.size()),
            R"("totalTokens":)" + std::to_string(c->total_tokens) + R"(,"perKindTokens":{"tools":)" +
                std::to_string(t.tools) + R"(,"resources":)" + std::to_string(t.resources) + R"(,"templates":)" +
                std::to_string(t.templates) + R"(,"prompts":)" + std::to_string(t.prompts) + "}}");
  EXPECT_EQ(health_events(), 1);  // the listing refreshed the health display
}

TEST_F(CatalogFetch, AnEmptyServerSumsToZeroWithoutWarnings) {
  // Nothing scripted: every list method is -32601, which is an empty kind, not a warning.
  serve("s", json::object());
  auto c = fetch("s");
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_EQ(catalog::write_json(*c).text,
            R"({"tools":[],"resources":[],"templates":[],"prompts":[],"totalTokens":0,)"
            R"("perKindTokens":{"tools":0,"resources":0,"templates":0,"prompts":0}})");
}

TEST_F(CatalogFetch, SoftFailuresBecomeWarningsInKindOrder) {
  struct Case {
    const char* name;
    json script;
    std::vector<std::pair<std::string, std::string>> warnings;  // kind, message
  };
  const std::vector<Case> cases = {
      {"error answer", json::parse(R"({"resources/templates/list": {"error": {"code": -32602, "message": "no templates"}}})"),
       {{"templates", "Mcp error: -32602: no templates"}}},
      {"error with data", json::parse(R"({"tools/list": {"error": {"code": -32000, "message": "down", "data": {"b": 1, "a": [true]}}}})"),
       {{"tools", R"(Mcp error: -32000: down({"a":[true],"b":1}))"}}},
      {"result of another kind", json::parse(R"({"prompts/list": "wrong"})"), {{"prompts", "Unexpected response type"}}},
      {"a record that is not a tool", json::parse(R"({"tools/list": [{"tools": [{"name": "t", "inputSchema": {}}, {"name": "no schema"}]}]})"),
       {{"tools", "Unexpected response type"}}},
      {"two kinds", json::parse(R"({"prompts/list": "wrong", "resources/list": {"error": {"code": -32603, "message": "x"}}})"),
       {{"resources", "Mcp error: -32603: x"}, {"prompts", "Unexpected response type"}}},
      {"second page fails", json::parse(R"({"tools/list": [{"tools": [{"name": "t1", "inputSchema": {}}], "nextCursor": "bogus"}]})"),
       {{"tools", "Mcp error: -32602: invalid cursor: bogus"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "s" + std::to_string(n++);
    serve(id, c.script);
    auto got = fetch(id);
    ASSERT_TRUE(got.ok()) << got.error().display();
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const auto& w : got->warnings) warnings.emplace_back(w.kind, w.message);
    EXPECT_EQ(warnings, c.warnings);
    for (const auto& [kind, message] : c.warnings) {
      if (kind == "tools") {
        EXPECT_TRUE(got->tools.empty());
      }
      if (kind == "templates") {
        EXPECT_TRUE(got->templates.empty());
      }
    }
    EXPECT_NE(catalog::write_json(*got).text.find(R"("warnings":[{"kind")"), std::string::npos);
    rt.block_on(manager.disconnect(id));
  }
}

TEST_F(CatalogFetch, PagesAreFollowedInOrderAndEveryFetchAsksAgain) {
  auto r = rt.block_on(manager.connect_stdio("paged", node_binary(), {fixture_script("paged.mjs")}, {}));
  ASSERT_TRUE(r.ok()) << r.error().display();
  for (int round = 0; round < 2; ++round) {
    auto c = fetch("paged");
    ASSERT_TRUE(c.ok()) << c.error().display();
    std::vector<std::string> tools, templates;
    for (const auto& t : c->tools) tools.push_back(t.name);
    for (const auto& t : c->templates) templates.push_back(*t.uri_template);
    EXPECT_EQ(tools, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
    EXPECT_EQ(templates.back(), "fixture://tp5/{id}");
    EXPECT_EQ(c->prompts.size(), 5u);
    EXPECT_TRUE(c->warnings.empty());
  }

  serve("logged", json::parse(R"({"tools/list": [{"tools": []}, {"tools": []}]})"));
  ASSERT_TRUE(fetch("logged").ok());
  ASSERT_TRUE(fetch("logged").ok());
  const std::vector<std::string> once = {"tools/list", "tools/list", "resources/list", "resources/templates/list",
                                         "prompts/list"};
  auto got = requests("logged");
  std::erase_if(got, [](const std::string& m) { return m.find("/list") == std::string::npos; });
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(got, twice);
}

TEST_F(CatalogFetch, ARepeatedCursorOrTooManyPagesStopsTheListingWithAWarning) {
  // Page 1 names itself as the next page again: without the check this never ends.
  serve("loop", json::parse(R"({"tools/list": [
      {"tools": [{"name": "a", "inputSchema": {}}]},
      {"tools": [{"name": "b", "inputSchema": {}}], "nextCursor": "page-1"}]})"));
  auto c = fetch("loop");
  ASSERT_TRUE(c.ok()) << c.error().display();
  ASSERT_EQ(c->tools.size(), 2u);
  EXPECT_EQ(c->tools[1].name, "b");
  ASSERT_EQ(c->warnings.size(), 1u);
  EXPECT_EQ(c->warnings[0].kind, "tools");
  EXPECT_EQ(c->warnings[0].message, "listing stopped: the server sent a page cursor it had sent before");

  auto r = rt.block_on(manager.connect_stdio("paged", node_binary(), {fixture_script("paged.mjs")}, {}));
  ASSERT_TRUE(r.ok());
  auto peer = rt.block_on(manager.peer("paged"));
  auto listed = rt.block_on(catalog::list_all(*peer, "tools/list", "tools", 2));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->records.size(), 4u);
  EXPECT_EQ(listed->stopped, std::optional<std::string>("listing stopped after 2 pages"));
}

TEST_F(CatalogFetch, ATransportClosingMidListingFailsTheWholeFetch) {
  serve("dies", json::parse(R"({"tools/list": [{"tools": [{"name": "t", "inputSchema": {}}]}], "resources/list": "exit"})"));
  auto c = fetch("dies");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().display(), "protocol: Transport closed");
  EXPECT_EQ(health_events(), 0);
}

TEST_F(CatalogFetch, AServerWithoutSessionIsNotConnected) {
  auto c = fetch("nobody");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().display(), "not connected: nobody");
}

TEST(ListKind, OutcomesAreClassifiedByKindOfFailure) {
  using mcpkit::RequestError;
  auto classify = [](RequestError e) { return catalog::list_kind(rt::err(std::move(e))); };
  auto not_found = classify(RequestError::rpc({-32601, "Method not found", std::nullopt}));
  ASSERT_TRUE(not_found.ok());
  EXPECT_FALSE(not_found->warning);
  for (auto fatal : {RequestError::closed(), RequestError::send_failed("broken pipe"), RequestError::cancelled("x"),
                     RequestError::timeout(std::chrono::milliseconds(1500))}) {
    auto r = classify(fatal);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "protocol: " + fatal.display());
  }
}

}  // namespace
