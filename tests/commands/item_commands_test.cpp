// Running tools, cancelling runs, rendering prompts and reading resources on real node
// servers, through the commands the front end calls.

#include "commands/item_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "commands/args_json.hpp"
#include "commands/catalog.hpp"
#include "fixture.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"
#include "telemetry/posthog.hpp"
#include "telemetry/switches.hpp"
#include "tokens/tokens.hpp"

namespace {

using namespace commands;
using namespace std::chrono_literals;
using mcpkit::json;
using testing_support::fixture_script;
using testing_support::in_background;
using testing_support::node_binary;

// Fixture for the command tests: servers run as node children, and the two side channels of a run
// are caught in members, events for what goes to the front end and delivered for usage analytics.
// The telemetry switch and delivery hook are not part of the state object, so the destructor has
// to take them back for the tests that follow.
class ItemCommands : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  ItemCommands() {
    state.mcp.inner()->login_path = [] { return std::optional<std::string>(); };
    auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
    state.mcp.set_event_sink(std::move(tx));
    events = std::move(rx);
    telemetry::posthog::set_distinct_id("install-1");
    // The callback holds a bare this, so it must be unset before this object dies; m guards
    // delivered in case the call comes from another thread than the test's.
    telemetry::posthog::set_delivery([this](nlohmann::json body) {
      std::lock_guard g(m);
      delivered.push_back(body["event"]);
    });
    telemetry::ANALYTICS_ENABLED = true;
  }
  // Runs before the members and the StateFixture base are destroyed, so the delivery hook is gone
  // before delivered is, and the servers are disconnected while rt and state still exist. The loop
  // goes over the list of ids taken at its start.
  ~ItemCommands() override {
    telemetry::ANALYTICS_ENABLED = false;
    telemetry::posthog::set_delivery(nullptr);
    for (const auto& id : rt.block_on(state.mcp.connected_ids())) rt.block_on(state.mcp.disconnect(id));
  }

  // A refused connect throws, which gtest reports as a failure and which ends the test, so no test
  // goes on without its server. env is how a test steers the script, with FIXTURE_CATALOG for
  // replies and FIXTURE_CANCEL_LOG for a log file.
  void serve(const std::string& id, const std::string& script, std::map<std::string, std::string> env = {}) {
    auto r = rt.block_on(state.mcp.connect_stdio(id, node_binary(), {fixture_script(script)}, std::move(env)));
    if (!r) throw std::runtime_error(r.error().display());
  }
  // Blocks until the run has ended, so tests that must act during a run start tool_call through
  // in_background instead.
  CommandResult<json> call(const std::string& id, const std::string& tool, const std::string& args,
                           const std::string& token = "run-1") {
    return rt.block_on(tool_call(state, id, tool, args, token));
  }
  // The parameters catalog.mjs received, echoed as the result's text.
  json echoed_params(const CommandResult<json>& r) {
    if (!r) throw std::runtime_error(r.error());
    return json::parse((*r)["content"][0]["text"].get<std::string>());
  }
  // A live run may be known to two maps, runs with its handle and run_tokens; false means that
  // neither holds the token any more.
  bool registered(const std::string& token) {
    return state.mcp.inner()->runs.lock()->count(token) || state.mcp.inner()->run_tokens.lock()->count(token);
  }
  // The first line of a fixture's log, once it wrote one (or empty after 5 s).
  std::string first_line_when_written(const std::filesystem::path& log) {
    std::string line;
    // Opens the file afresh on each try, since the server may not have created it yet; 500 tries
    // with 10 ms between them make the 5 s.
    for (int i = 0; i < 500 && line.empty(); ++i) {
      std::ifstream in(log);
      std::getline(in, line);
      if (line.empty()) std::this_thread::sleep_for(10ms);
    }
    return line;
  }
  std::vector<std::string> usage_events() {
    std::lock_guard g(m);
    return delivered;
  }

  rt::Receiver<mcp::McpEvent> events;
  std::mutex m;
  std::vector<std::string> delivered;
};

TEST(ArgsJson, TextIsNoArgumentsAnObjectOrAnError) {
  struct Case {
    std::string text;
    std::optional<std::string> object;  // compact, or nullopt for no arguments
    std::string error;
  };
  // Columns count from 1 and include leading blanks: " 5" fails at column 2, the 5 itself, and
  // {"a": 1} x at column 10, the x. For [1] the column is that of the closing bracket, 3.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {" \t\r\n\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", std::nullopt, ""},  // U+3000, U+00A0, U+2028 too
      {"{}", "{}", ""},
      // Only blank text is special: otherwise the whole text is JSON, where U+3000 is no blank.
      {"\xE3\x80\x80{\"a\":1}", std::nullopt, "invalid JSON: expected value at line 1 column 1"},
      {" \n{\"a\":1}\t", R"({"a":1})", ""},
      {R"({"n":1.5,"b":false,"s":"x","z":null,"o":{"k":[1,"2"]}})", R"({"b":false,"n":1.5,"o":{"k":[1,"2"]},"s":"x","z":null})", ""},
      {"[1]", std::nullopt, "invalid JSON: invalid type: sequence, expected a map at line 1 column 3"},
      {"\"text\"", std::nullopt, "invalid JSON: invalid type: string \"text\", expected a map at line 1 column 6"},
      {" 5", std::nullopt, "invalid JSON: invalid type: integer `5`, expected a map at line 1 column 2"},
      {"true", std::nullopt, "invalid JSON: invalid type: boolean `true`, expected a map at line 1 column 4"},
      {"null", std::nullopt, "invalid JSON: invalid type: null, expected a map at line 1 column 4"},
      {"{\"a\": 1", std::nullopt, "invalid JSON: EOF while parsing an object at line 1 column 7"},
      {"{\"a\": 1} x", std::nullopt, "invalid JSON: trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_args_json(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // Two layers: the result says whether the text was acceptable, the optional inside it whether
    // there are arguments. Blank text is ok() with an empty optional, while {} is ok() with an
    // empty object.
    ASSERT_EQ(r->has_value(), c.object.has_value());
    if (c.object) {
      EXPECT_EQ((*r)->dump(), *c.object);
    }
  }
}

TEST_F(ItemCommands, AToolRunCarriesItsArgumentsAndTokenAndAnswersSortedKeys) {
  serve("s", "catalog.mjs");
  auto r = call("s", "lookup", R"({"n": 5, "flag": true, "nested": {"z": 1, "a": [null]}})", "tok-7");
  auto params = echoed_params(r);
  // The run token travels as _meta.progressToken, which is what lets progress notifications be
  // matched to the run.
  EXPECT_EQ(params, json::parse(R"({"name":"lookup","arguments":{"n":5,"flag":true,"nested":{"z":1,"a":[null]}},
                                    "_meta":{"progressToken":"tok-7"}})"));
  EXPECT_EQ(jsonio::dump_compact((*r)["structuredContent"]), R"({"alpha":{"b":3,"y":2},"zeta":1})");
  EXPECT_FALSE(registered("tok-7"));

  // Blank arguments send none at all; an empty object sends {}.
  EXPECT_FALSE(echoed_params(call("s", "lookup", "  \n")).contains("arguments"));
  EXPECT_EQ(echoed_params(call("s", "lookup", "{}"))["arguments"], json::object());
  EXPECT_EQ(usage_events(), (std::vector<std::string>{"tool_run", "tool_run", "tool_run"}));
}

TEST_F(ItemCommands, FailedRunsAnswerTheirTextAndCountNoUsage) {
  serve("echo", "echo.mjs");
  // This tools/call reply is valid JSON but no tool result. It is written with zeta before alpha,
  // while the error text shows the keys sorted.
  serve("odd", "catalog.mjs", {{"FIXTURE_CATALOG", R"({"tools/call": {"zeta": 1, "alpha": 2}})"}});
  serve("refusing", "catalog.mjs",
        {{"FIXTURE_CATALOG", R"({"tools/call": {"error": {"code": -32602, "message": "unknown tool", "data": {"tool": "t"}}}})"}});
  struct Case {
    std::string id, tool, args, error_prefix;
  };
  const std::vector<Case> cases = {
      {"nobody", "t", "{}", "not connected: nobody"},
      // The arguments are checked before anything else, connected or not.
      {"nobody", "t", "[]", "invalid JSON: invalid type: sequence, expected a map"},
      {"refusing", "t", "{}", R"(protocol: Mcp error: -32602: unknown tool({"tool":"t"}))"},
      {"odd", "t", "", R"(protocol: unexpected response: {"alpha":2,"zeta":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " on " + c.id);
    auto r = call(c.id, c.tool, c.args);
    ASSERT_FALSE(r.ok());
    // Compared as a prefix because the parse error goes on with its line and column, which the
    // second case leaves out.
    EXPECT_EQ(r.error().substr(0, c.error_prefix.size()), c.error_prefix);
    EXPECT_FALSE(registered("run-1"));
  }
  EXPECT_TRUE(usage_events().empty());

  // A tool's own error result is still a finished run.
  auto failed = call("echo", "echo", R"({"text": 5})");
  // isError lives inside the result, so the command answers ok() and the run is counted, as the
  // first event of this test.
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ((*failed)["isError"], true);
  EXPECT_EQ(usage_events(), std::vector<std::string>{"tool_run"});
}

// A result of the wrong kind is shown by its first 1,000 bytes at most, cut between code
// points, the cut marked with the full length.
TEST_F(ItemCommands, AnUnexpectedResultIsShownByItsStart) {
  const std::string a(1000, 'a');
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    std::string name;
    std::string zeta;  // the result is {"zeta": zeta}: 9 bytes before it, 2 after
    std::string shown;
  };
  // The opening {"zeta":" is 9 bytes and the closing "} is 2, so 989 letters give exactly 1,000
  // and are shown whole, while 990 give 1,001 and lose the final brace. After 987 letters the
  // emoji fills bytes 997 to 1,000 and stays; after 988 it would end at byte 1,001, so the cut
  // moves back to byte 997. The full length counts everything, for example 9 + 987 + 4 + 2 + 2 =
  // 1004.
  const std::vector<Case> cases = {
      {"short", "abc", R"({"zeta":"abc"})"},
      {"at the cap", a.substr(0, 989), R"({"zeta":")" + a.substr(0, 989) + R"("})"},
      {"one over", a.substr(0, 990), R"({"zeta":")" + a.substr(0, 990) + "\"\xE2\x80\xA6 (1001 bytes in all)"},
      {"cut after a whole character", a.substr(0, 987) + smile + "zz",
       R"({"zeta":")" + a.substr(0, 987) + smile + "\xE2\x80\xA6 (1004 bytes in all)"},
      {"cut inside a character", a.substr(0, 988) + smile + "zz",
       R"({"zeta":")" + a.substr(0, 988) + "\xE2\x80\xA6 (1005 bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json script = {{"tools/call", {{"zeta", c.zeta}}}};
    serve(c.name, "catalog.mjs", {{"FIXTURE_CATALOG", script.dump()}});
    auto r = call(c.name, "t", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "protocol: unexpected response: " + c.shown);
  }
}

TEST_F(ItemCommands, ProgressOfARunReachesTheFrontEndUnderItsToken) {
  serve("p", "progress.mjs");
  auto r = call("p", "count", R"({"steps": 3})", "run-progress");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["content"][0]["text"], "counted 3");
  // Notifications reach the front end on their own path, possibly after the answer.
  std::vector<double> progress;
  // Ends at the third progress event or after 500 turns. A turn that finds no event sleeps 10 ms;
  // one that finds another kind of event drops it and goes on.
  for (int i = 0; i < 500 && progress.size() < 3; ++i) {
    auto e = events.try_recv();
    if (!e) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (auto* p = std::get_if<mcp::ProgressEvent>(&*e)) {
      EXPECT_EQ(p->server_id, "p");
      EXPECT_EQ(p->token, "run-progress");
      progress.push_back(p->progress);
    }
  }
  EXPECT_EQ(progress, (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(registered("run-progress"));
}

TEST_F(ItemCommands, CancellingARunEndsItAtOnceAndTellsTheServerWhy) {
  const auto cancel_log = dir / "cancel.log";
  serve("b", "block.mjs", {{"FIXTURE_CANCEL_LOG", cancel_log.string()}});
  rt.block_on(run_cancel(state, "never-used"));  // nothing to cancel: no error, nothing sent

  auto running = in_background(rt, tool_call(state, "b", "block", "", "run-b"));
  // The cancel works only once the run is registered; sent earlier it would find nothing, as with
  // never-used above, and the run would block on.
  for (int i = 0; i < 500 && !state.mcp.inner()->runs.lock()->count("run-b"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(state.mcp.inner()->runs.lock()->count("run-b"));
  rt.block_on(run_cancel(state, "run-b"));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "protocol: task cancelled for reason cancelled by user");
  EXPECT_FALSE(registered("run-b"));

  EXPECT_EQ(first_line_when_written(cancel_log), "cancelled: cancelled by user");
  rt.block_on(run_cancel(state, "run-b"));  // the run has ended: nothing happens
  EXPECT_TRUE(usage_events().empty());
}

// Runs sharing a token share its registration: the later one's handle replaces the
// earlier one's, so a cancel reaches the later run, and whichever run ends first releases
// the token, after which a cancel finds nothing and the earlier run goes on.
TEST_F(ItemCommands, TwoRunsUnderOneTokenShareItsRegistration) {
  const auto first_log = dir / "first-cancel.log", second_log = dir / "second-cancel.log";
  serve("b1", "block.mjs", {{"FIXTURE_CANCEL_LOG", first_log.string()}});
  serve("b2", "block.mjs", {{"FIXTURE_CANCEL_LOG", second_log.string()}});
  auto peer_of = [&](const std::string& id) { return rt.block_on(state.mcp.peer(id))->session(); };
  auto handle_is = [&](const std::string& id) {
    // The guard has a name so that the map stays locked until the return, because the iterator
    // points into it; a temporary guard would unlock at the end of its statement.
    auto runs = state.mcp.inner()->runs.lock();
    auto it = runs->find("same");
    return it != runs->end() && it->second.peer.session() == peer_of(id);
  };
  auto first = in_background(rt, tool_call(state, "b1", "block", "", "same"));
  // The second run must start after the first one is registered; started together, either could be
  // the later one and the cancel might end the wrong run.
  for (int i = 0; i < 500 && !handle_is("b1"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handle_is("b1"));
  auto second = in_background(rt, tool_call(state, "b2", "block", "", "same"));
  for (int i = 0; i < 500 && !handle_is("b2"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(handle_is("b2"));

  rt.block_on(run_cancel(state, "same"));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().error(), "protocol: task cancelled for reason cancelled by user");
  EXPECT_FALSE(registered("same"));  // the first run to end released it

  rt.block_on(run_cancel(state, "same"));  // finds nothing: the first run goes on
  // The first run is still blocked, so closing its connection is what ends it and lets the wait
  // below return.
  rt.block_on(state.mcp.disconnect("b1"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "protocol: Transport closed");  // never cancelled
  // Its child is reaped by now, so whatever it logged is written.
  EXPECT_EQ(testing_support::read_text(first_log).find("cancelled by user"), std::string::npos);
  EXPECT_EQ(first_line_when_written(second_log), "cancelled: cancelled by user");
}

TEST_F(ItemCommands, PromptArgumentsKeepTheirJsonTypes) {
  serve("s", "catalog.mjs");
  auto r = rt.block_on(prompt_get(state, "s", "greet", R"({"count": 3, "loud": true, "name": "Ada", "tags": ["a"]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The fixture puts the arguments it received into the message text, so parsing that text shows
  // whether 3 and true arrived as a number and a boolean rather than as strings.
  EXPECT_EQ(json::parse((*r)["messages"][0]["content"]["text"].get<std::string>()),
            json::parse(R"({"count":3,"loud":true,"name":"Ada","tags":["a"]})"));
  auto none = rt.block_on(prompt_get(state, "s", "greet", ""));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ((*none)["messages"][0]["content"]["text"], "null");  // no "arguments" sent

  serve("echo", "echo.mjs");
  auto greeting = rt.block_on(prompt_get(state, "echo", "greet", R"({"name": "Bo"})"));
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_EQ((*greeting)["messages"][0]["content"]["text"], "Hello, Bo!");
  EXPECT_EQ(rt.block_on(prompt_get(state, "echo", "greet", "7")).error(),
            "invalid JSON: invalid type: integer `7`, expected a map at line 1 column 1");
}

TEST_F(ItemCommands, AResourceReadAnswersItsContentsInTheServersOrder) {
  serve("s", "catalog.mjs");
  auto r = rt.block_on(resource_read(state, "s", "fixture://doc"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The array keeps the order in which the server listed the contents, whereas the keys inside
  // each object come out sorted.
  EXPECT_EQ(jsonio::dump_compact(*r),
            R"({"contents":[{"mimeType":"text/plain","text":"first","uri":"fixture://doc"},{"blob":"AAEC","uri":"fixture://doc#2"}]})");
  EXPECT_EQ(rt.block_on(resource_read(state, "nobody", "x")).error(), "not connected: nobody");
}

TEST_F(ItemCommands, PromptsAndResourcesOfAnotherKindAreUnexpected) {
  serve("odd", "catalog.mjs",
        {{"FIXTURE_CATALOG", R"({"prompts/get": {"description": "no messages"}, "resources/read": {"items": []}})"}});
  EXPECT_EQ(rt.block_on(prompt_get(state, "odd", "p", "")).error(), "protocol: Unexpected response type");
  EXPECT_EQ(rt.block_on(resource_read(state, "odd", "x")).error(), "protocol: Unexpected response type");
}

TEST_F(ItemCommands, TheCatalogCommandAnswersTheCatalogsText) {
  serve("s", "catalog.mjs", {{"FIXTURE_CATALOG", R"({"prompts/list": [{"prompts": [{"name": "p"}]}]})"}});
  auto c = rt.block_on(server_catalog(state, "s"));
  ASSERT_TRUE(c.ok()) << c.error();
  // The expected count is computed rather than written out, and is that of the compact entry
  // without its own tokens field. With a single prompt, the entry, the prompts kind and the total
  // share this number.
  const std::string p_tokens = std::to_string(tokens::count_tokens(R"({"name":"p"})"));
  EXPECT_EQ(c->text, R"({"tools":[],"resources":[],"templates":[],"prompts":[{"name":"p","tokens":)" + p_tokens +
                         R"(}],"totalTokens":)" + p_tokens + R"(,"perKindTokens":{"tools":0,"resources":0,"templates":0,"prompts":)" +
                         p_tokens + "}}");
  EXPECT_EQ(rt.block_on(server_catalog(state, "gone")).error(), "not connected: gone");
}

}  // namespace
