// The proxy's MCP handler end to end: SDK clients on "/mcp" and "/mcp/{slug}", real
// upstream servers behind the connection manager, and the flows each exchange leaves.

#include <gtest/gtest.h>

#include <set>

#include "handler_fixture.hpp"

namespace {

using namespace proxy_test;
using testing_support::DownstreamClientOptions;

// Compared whole with what the handshake announces, so one changed character fails the test. The
// dash is written as its UTF-8 bytes, and the space after \x94 matters: a hex escape takes in
// every hex digit that follows, and the 'c' of "call" is one.
constexpr const char* kAggregateInstructions =
    "MCP Zarvo proxy (aggregate): one endpoint for every server connected in MCP Zarvo. Tool and prompt names are "
    "prefixed with the owning server's slug as '{slug}__{name}' \xE2\x80\x94 call them using the full prefixed name. "
    "Resource URIs are unprefixed and routed to the server that lists them.";

// Builds the result of one tools/list page. It carries no nextCursor, so cursors such as the
// "page-1" expected in the merge test come from the fixture server. The description repeats the
// bare name, which lets a test see that only the name gets a prefix.
json tools_page(std::vector<std::string> names) {
  json tools = json::array();
  for (auto& n : names) tools.push_back({{"name", n}, {"description", "d " + n}, {"inputSchema", {{"type", "object"}}}});
  return {{"tools", tools}};
}

// Adds nothing to the fixture but the suite's name. GoogleTest constructs a new fixture object for
// each test, so members set up by one test do not carry over into the next.
class Handler : public HandlerFixture {};

// Only a route is added and no upstream is connected, so both handshakes have to be answered from
// the proxy's own configuration.
TEST_F(Handler, EachEndpointAnnouncesItsOwnIdentity) {
  add_route("s1", "Alpha");
  start();
  auto aggregate = client("/mcp");
  const json& a = aggregate->connected();
  // The comparison is of whole objects, so an extra key fails as well as a missing one. The
  // parentheses around the expected value keep the commas inside its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(a["server"], (json{{"name", "MCP Zarvo proxy"}, {"version", "1.0.2"}}));
  EXPECT_EQ(a["instructions"], kAggregateInstructions);
  EXPECT_EQ(a["capabilities"], (json{{"prompts", {{"listChanged", true}}},
                                     {"resources", {{"subscribe", true}, {"listChanged", true}}},
                                     {"tools", {{"listChanged", true}}}}));
  auto one = client("/mcp/alpha");
  const json& o = one->connected();
  EXPECT_EQ(o["instructions"], "MCP Zarvo proxy endpoint for the MCP server 'Alpha': requests are forwarded 1:1, names unprefixed.");
  // Completions are announced on the per-server endpoint only; the exact comparison above shows
  // that the aggregate does not offer them.
  EXPECT_EQ(o["capabilities"]["completions"], json::object());
  EXPECT_FALSE(o["capabilities"].contains("logging"));
  // Neither handshake is a flow.
  EXPECT_TRUE(flows().empty());
}

TEST_F(Handler, AggregateListsMergeEveryConnectedServerInRouteOrder) {
  // In the catalog an array is the sequence of pages for a method and an object with "error" is a
  // refusal. json::array is spelled out because plain braces around pairs that begin with a string
  // would become an object. "read__file" has the separator within its own name, to show that
  // prefixing leaves it whole.
  const json alpha_tools = json{{"tools/list", json::array({tools_page({"search", "read__file"}), tools_page({"third"}),
                                                            tools_page({"fourth"})})},
                                {"prompts/list", json::array({json{{"prompts", json::array({json{{"name", "greet"}},
                                                                                           json{{"title", "no name"}}})}}})},
                                {"resources/list", json::array({json{{"resources", json::array({json{{"uri", "x://same"}, {"name", "a"}}})}}})}};
  auto alpha_log = dir / "alpha.log";
  connect("s1", "Alpha", "catalog.mjs", {{"FIXTURE_CATALOG", alpha_tools.dump()}, {"FIXTURE_REQUEST_LOG", alpha_log.string()}});
  const json beta_tools = json{{"tools/list", json::array({tools_page({"search"})})},
                               {"prompts/list", json{{"error", {{"code", -32603}, {"message", "no prompts today"}}}}},
                               {"resources/list", json::array({json{{"resources", json::array({json{{"uri", "x://same"}, {"name", "b"}}})}}})}};
  connect("s2", "Beta", "catalog.mjs", {{"FIXTURE_CATALOG", beta_tools.dump()}});
  add_route("s3", "Gone");  // configured, not connected
  start();
  auto c = client();

  auto tools = c->request(1, "tools/list", {{"cursor", "page-2"}});
  ASSERT_EQ(tools["event"], "result") << tools.dump();
  std::vector<std::string> names;
  for (auto& t : tools["result"]["tools"]) names.push_back(t["name"]);
  // Servers come in route order and each server's tools in page order, so all of Alpha's three
  // pages precede Beta's one.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha__search", "alpha__read__file", "alpha__third", "alpha__fourth",
                                             "beta__search"}));
  EXPECT_EQ(tools["result"]["tools"][0]["description"], "d search");
  EXPECT_FALSE(tools["result"].contains("nextCursor"));
  // Three pages were fetched from alpha, whatever cursor the client sent.
  auto pages = logged(alpha_log, "tools/list");
  ASSERT_EQ(pages.size(), 3u);
  // Indexing a missing key of a non-const json yields null, so this holds whether params was
  // absent or null. Either way the client's "page-2" was not passed on.
  EXPECT_EQ(pages[0]["params"], nullptr);
  EXPECT_EQ(pages[1]["params"], (json{{"cursor", "page-1"}}));

  // A failing server is left out silently; an item without a name too.
  auto prompts = c->request(2, "prompts/list");
  EXPECT_EQ(prompts["result"], (json{{"prompts", json::array({json{{"name", "alpha__greet"}}})}}));
  // Resources are not renamed, and one URI listed twice stays twice.
  auto resources = c->request(3, "resources/list");
  ASSERT_EQ(resources["result"]["resources"].size(), 2u);
  EXPECT_EQ(resources["result"]["resources"][0]["name"], "a");
  EXPECT_EQ(resources["result"]["resources"][1]["uri"], "x://same");

  auto f = flows();
  // One flow for each client request, however many upstream requests it took: the tools listing
  // alone needed three from Alpha and one from Beta.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].method, "tools/list");
  EXPECT_EQ(f[0].status, 200);
  // A merged listing belongs to no single server, so the flow has no server id.
  EXPECT_EQ(f[0].server_id, std::nullopt);
  EXPECT_EQ(f[0].client, "downstream");
  // The flow keeps what the client sent, even a cursor that had no effect. Parameters left out are
  // recorded as an empty object, as the prompts flow below shows.
  EXPECT_EQ(f[0].req_json, "{\n  \"cursor\": \"page-2\"\n}");
  EXPECT_EQ(f[1].method, "prompts/list");
  EXPECT_EQ(f[1].req_json, "{}");
  // Beta's refusal does not show in the status, because the merged answer itself succeeded.
  EXPECT_EQ(f[1].status, 200);
}

TEST_F(Handler, NoConnectedServerGivesEmptyListsAndARepeatedCursorEndsTheListing) {
  // Nothing is connected or routed yet, and the listings must still be results with an empty array
  // under the method's own key, not errors.
  start();
  auto c = client();
  EXPECT_EQ(c->request(1, "tools/list")["result"], (json{{"tools", json::array()}}));
  EXPECT_EQ(c->request(2, "resources/templates/list")["result"], (json{{"resourceTemplates", json::array()}}));
  // Runs the stop to its end before a server is added and the proxy is started again for the
  // second half of the test.
  rt.block_on(state.stop());
  // A server whose every page names the same next cursor would be listed forever.
  json looping = {{"tools/list", json::array({json{{"tools", json::array({json{{"name", "a"}}})}, {"nextCursor", "page-1"}},
                                              json{{"tools", json::array({json{{"name", "b"}}})}, {"nextCursor", "page-1"}}})}};
  connect("s1", "Loop", "catalog.mjs", {{"FIXTURE_CATALOG", looping.dump()}});
  start();
  auto aggregate = client();
  auto listed = aggregate->request(1, "tools/list");
  ASSERT_EQ(listed["event"], "result") << listed.dump();
  EXPECT_EQ(listed["result"]["tools"].size(), 2u);
  // The per-server endpoint gathers pages by the same rule, so its single answer also holds both
  // tools.
  auto one = client("/mcp/loop");
  auto direct = one->request(1, "tools/list");
  ASSERT_EQ(direct["event"], "result") << direct.dump();
  EXPECT_EQ(direct["result"]["tools"].size(), 2u);
}

TEST_F(Handler, ForwardedRequestsReachTheOwnerWithItsOwnNamesAndAreRecorded) {
  auto log = dir / "a.log";
  connect("s1", "Alpha", "catalog.mjs",
          {{"FIXTURE_REQUEST_LOG", log.string()},
           {"FIXTURE_CATALOG", json{{"resources/list", json::array({json{{"resources", json::array({json{{"uri", "x://a"}, {"name", "a"}}})}}})}}.dump()}});
  connect("s2", "Beta", "echo.mjs");
  start();
  auto c = client();
  // The name is cut at the first "__" only: "alpha__read__file" gives the slug "alpha" and the
  // tool "read__file". The argument keys are sent out of alphabetical order, which matters for the
  // recorded text checked below.
  auto call = c->request(1, "tools/call", {{"name", "alpha__read__file"}, {"arguments", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}},
                         {{"progress", true}});
  ASSERT_EQ(call["event"], "result") << call.dump();
  // What reached the server: its own name, the arguments as sent, and a progress token of
  // the proxy's, not the client's.
  auto calls = logged(log, "tools/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["params"]["name"], "read__file");
  EXPECT_EQ(calls[0]["params"]["arguments"], (json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}));
  ASSERT_TRUE(calls[0]["params"]["_meta"].contains("progressToken"));
  EXPECT_TRUE(calls[0]["params"]["_meta"]["progressToken"].get<std::string>().starts_with("zarvo-proxy-"));

  auto prompt = c->request(2, "prompts/get", {{"name", "alpha__p"}, {"arguments", {{"k", "v"}}}});
  ASSERT_EQ(prompt["event"], "result") << prompt.dump();
  auto prompt_sent = logged(log, "prompts/get");
  ASSERT_EQ(prompt_sent.size(), 1u);
  // Whole params are compared, so this also shows that no _meta is added when the client asked for
  // no progress.
  EXPECT_EQ(prompt_sent[0]["params"], (json{{"name", "p"}, {"arguments", {{"k", "v"}}}}));

  auto read = c->request(3, "resources/read", {{"uri", "x://a"}});
  ASSERT_EQ(read["event"], "result") << read.dump();
  EXPECT_EQ(read["result"]["contents"][0]["text"], "first");
  auto echo_read = c->request(4, "resources/read", {{"uri", "fixture://hello"}});
  ASSERT_EQ(echo_read["event"], "result") << echo_read.dump();

  auto f = flows();
  // Four requests leave four flows, so the listing needed to find a resource's owner is not
  // recorded as one.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].method, "tools/call alpha__read__file");
  EXPECT_EQ(f[0].server_id, "s1");
  EXPECT_EQ(f[0].server_name, "Alpha");
  EXPECT_EQ(f[0].slug, "alpha");
  EXPECT_EQ(f[0].status, 200);
  // The flow shows the client's side of the exchange: the prefixed name rather than the
  // "read__file" that Alpha received. Keys are printed sorted, so _meta precedes arguments and "a"
  // precedes "z" although "z" was sent first.
  EXPECT_TRUE(f[0].req_json.starts_with("{\n  \"_meta\": {\n    \"progressToken\": ")) << f[0].req_json;
  EXPECT_NE(f[0].req_json.find("\"arguments\": {\n    \"a\": {\n      \"b\": 3,\n      \"y\": 2\n    },\n    \"z\": 1\n  },\n  \"name\": \"alpha__read__file\""), std::string::npos) << f[0].req_json;
  EXPECT_EQ(f[1].method, "prompts/get alpha__p");
  EXPECT_EQ(f[2].method, "resources/read");
  EXPECT_EQ(f[2].server_id, "s1");
  EXPECT_EQ(f[3].server_id, "s2");
  // What a flow shows of an answer is what its client got.
  EXPECT_EQ(f[2].res_json, proxy::handler::pretty(read["result"]));
  EXPECT_EQ(f[3].res_json, proxy::handler::pretty(echo_read["result"]));
  for (const auto& e : f) {
    EXPECT_EQ(e.direction, "in");
    EXPECT_LE(e.timing[2], 1u);
    // The three parts must add up to the total exactly, so rounding each of them separately could
    // break this.
    EXPECT_EQ(e.timing[0] + e.timing[1] + e.timing[2], e.ms);
  }
}

TEST_F(Handler, FailuresGetTheirErrorAndStatus) {
  // Alpha fails in two ways: tools/call returns an error of its own, and prompts/get returns a
  // result that does not have the shape of a prompt answer.
  const json script = {{"tools/call", json{{"error", {{"code", -32042}, {"message", "tool says no"}, {"data", {{"why", 1}}}}}}},
                       {"prompts/get", json{{"wrong", true}}},
                       {"resources/list", json::array({json{{"resources", json::array({json{{"uri", "x://a"}, {"name", "a"}}})}}})}};
  auto log = dir / "a.log";
  connect("s1", "Alpha", "catalog.mjs", {{"FIXTURE_CATALOG", script.dump()}, {"FIXTURE_REQUEST_LOG", log.string()}});
  add_route("s2", "Gone");
  start();
  auto c = client();
  struct Row {
    std::string method;
    json params;
    int code;
    std::string message;
    std::uint16_t status;
    std::string server;  // the flow's server id, empty for none
  };
  // The status depends on whether an owner was found. An unknown slug, a missing one, or a URI
  // nobody lists gives 404 and no server id. Once the owner is known, a failure is 500 under its
  // id: "gone__search" resolves to s2, which has a route but no connection. So even "Method not
  // found" for a subscription counts as 500.
  const Row rows[] = {
      {"tools/call", {{"name", "search"}}, -32602, "unknown tool 'search': expected '{slug}__{tool}'", 404, ""},
      {"tools/call", {{"name", "nobody__search"}}, -32602, "unknown tool 'nobody__search': expected '{slug}__{tool}'", 404, ""},
      {"prompts/get", {{"name", "__greet"}}, -32602, "unknown prompt '__greet': expected '{slug}__{prompt}'", 404, ""},
      {"tools/call", {{"name", "gone__search"}}, -32603, "not connected: s2", 500, "s2"},
      {"tools/call", {{"name", "alpha__x"}}, -32042, "tool says no", 500, "s1"},
      {"prompts/get", {{"name", "alpha__p"}}, -32603, "Unexpected response type", 500, "s1"},
      {"resources/read", {{"uri", "x://nobody"}}, -32002, "unknown resource 'x://nobody'", 404, ""},
      {"resources/subscribe", {{"uri", "x://a"}}, -32601, "Method not found: resources/subscribe", 500, "s1"},
  };
  // Serves both as request id and as the number of flows expected: each row leaves exactly one, so
  // after the third row there must be three.
  int id = 1;
  for (const auto& row : rows) {
    auto answer = c->request(id, row.method, row.params);
    EXPECT_EQ(answer["event"], "error") << row.method << " " << answer.dump();
    EXPECT_EQ(answer["code"], row.code) << row.params.dump();
    EXPECT_EQ(answer["message"], row.message) << row.params.dump();
    auto f = flows();
    // Fatal on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(id)) << row.params.dump();
    EXPECT_EQ(f.back().status, row.status) << row.params.dump();
    EXPECT_EQ(f.back().server_id.value_or(""), row.server) << row.params.dump();
    // Dumping the message as json adds the quotes and escapes it as the recorded text does. The
    // flow keeps the message alone, without the code or the data.
    EXPECT_EQ(f.back().res_json, "{\n  \"error\": " + json(row.message).dump() + "\n}");
    ++id;
  }
  // A server's error passes with its data.
  auto passed = c->request(id++, "tools/call", {{"name", "alpha__x"}});
  EXPECT_EQ(passed["data"], (json{{"why", 1}}));
  // Refused names never reached the server.
  std::set<std::string> reached;
  // Alpha was called twice with "x", once from the table and once just above, and the set folds
  // these into one. A refused name that had got through would appear as a second element.
  for (auto& e : logged(log, "tools/call")) reached.insert(e["params"]["name"]);
  EXPECT_EQ(reached, (std::set<std::string>{"x"}));
}

TEST_F(Handler, WrongShapedParametersAreRefusedWithoutAFlowAndPingAndCompletionRecordNothing) {
  connect("s1", "Alpha", "echo.mjs");
  start();
  auto c = client();
  // Each entry breaks one rule of shape: a name missing or not a string, a missing uri, a prompt
  // argument that is not a string, a level outside the known set, a numeric cursor. They fail
  // before any routing, so they leave no flow, unlike well-formed requests for unknown names.
  const std::pair<std::string, json> bad[] = {
      {"tools/call", json{{"arguments", json::object()}}},
      {"tools/call", json{{"name", 5}}},
      {"resources/read", json::object()},
      {"prompts/get", json{{"name", "alpha__greet"}, {"arguments", {{"n", 1}}}}},
      {"logging/setLevel", json{{"level", "loud"}}},
      {"tools/list", json{{"cursor", 7}}},
  };
  int id = 1;
  for (const auto& [method, params] : bad) {
    auto answer = c->request(id++, method, params);
    EXPECT_EQ(answer["event"], "error") << method << params.dump();
    EXPECT_EQ(answer["code"], -32602) << method << params.dump();
  }
  // Tasks are not served, and nothing of them is forwarded or recorded.
  auto task = c->request(id++, "tools/call", {{"name", "alpha__echo"}, {"arguments", {{"text", "t"}}}, {"task", {{"ttl", 1000}}}});
  EXPECT_EQ(task["code"], -32603);
  EXPECT_EQ(task["message"], "Task processing not implemented");
  auto tasks = c->request(id++, "tasks/list");
  EXPECT_EQ(tasks["code"], -32601);
  EXPECT_EQ(tasks["message"], "tasks/list");
  EXPECT_EQ(c->request(id++, "ping")["result"], json::object());
  // The aggregate answers completion itself with no values, even for a prompt whose prefix names a
  // connected server.
  auto completion = c->request(id++, "completion/complete",
                               {{"ref", {{"type", "ref/prompt"}, {"name", "alpha__greet"}}}, {"argument", {{"name", "name"}, {"value", "x"}}}});
  EXPECT_EQ(completion["result"], (json{{"completion", {{"values", json::array()}}}}));
  // Has to come before the call below, which is a normal forwarded request and so would be
  // recorded.
  EXPECT_TRUE(flows().empty());
  // The session goes on serving.
  auto call = c->request(id++, "tools/call", {{"name", "alpha__echo"}, {"arguments", {{"text", "still here"}}}});
  EXPECT_EQ(call["result"]["content"][0]["text"], "still here");
}

TEST_F(Handler, APerServerEndpointForwardsWithNamesUnchanged) {
  auto log = dir / "a.log";
  connect("s1", "Alpha", "catalog.mjs", {{"FIXTURE_REQUEST_LOG", log.string()}});
  add_route("s2", "Gone");
  start();
  auto c = client("/mcp/alpha");
  auto call = c->request(1, "tools/call", {{"name", "search"}, {"arguments", {{"q", 1}}}});
  ASSERT_EQ(call["event"], "result") << call.dump();
  // The params arrive exactly as sent: no prefix is expected or removed, and nothing is added.
  EXPECT_EQ(logged(log, "tools/call")[0]["params"], (json{{"name", "search"}, {"arguments", {{"q", 1}}}}));
  // Completion goes to the server here, and its refusal comes back unchanged.
  auto completion = c->request(2, "completion/complete",
                               {{"ref", {{"type", "ref/prompt"}, {"name", "p"}}}, {"argument", {{"name", "a"}, {"value", "x"}}}});
  EXPECT_EQ(completion["code"], -32601);
  // The handshake works although s2 is not connected; the first request that needs the server is
  // what fails.
  auto gone = client("/mcp/gone");
  auto listed = gone->request(1, "tools/list");
  EXPECT_EQ(listed["code"], -32603);
  EXPECT_EQ(listed["message"], "not connected: s2");
  auto f = flows();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].method, "tools/call search");
  EXPECT_EQ(f[0].slug, "alpha");
  EXPECT_EQ(f[1].method, "completion/complete");
  // Here completion is forwarded, and so it is recorded, with the server's refusal as 500. On the
  // aggregate the same method leaves no flow.
  EXPECT_EQ(f[1].status, 500);
  EXPECT_EQ(f[2].server_id, "s2");
  EXPECT_EQ(f[2].server_name, "Gone");
  EXPECT_EQ(f[2].status, 500);
}

TEST_F(Handler, ACancelledToolCallCancelsUpstreamAndIsRecordedAs499) {
  auto cancel_log = dir / "cancel.log";
  auto call_log = dir / "call.log";
  connect("s1", "Block", "block.mjs", {{"FIXTURE_CANCEL_LOG", cancel_log.string()}, {"FIXTURE_CALL_LOG", call_log.string()}});
  start();
  auto c = client();
  // Sends without waiting for an answer, since the tool blocks and the test has to go on to cancel
  // it.
  c->start_request(1, "tools/call", {{"name", "block__block"}, {"arguments", json::object()}});
  // The marker shows that the call has reached the server. Cancelling earlier could stop the
  // request before it was forwarded, and then there would be no upstream cancellation to observe.
  ASSERT_FALSE(testing_support::first_marker_line(call_log).empty());
  c->cancel(1, "user gave up");
  // The server is given the proxy's own reason, not the client's "user gave up".
  EXPECT_EQ(testing_support::first_marker_line(cancel_log), "cancelled: cancelled by downstream client");
  // The flow may be written after the server has seen the cancellation, so this polls, for at most
  // 500 times 10 ms, about five seconds, and leaves as soon as one appears.
  for (int i = 0; i < 500 && flows().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto f = flows();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].status, 499);
  EXPECT_EQ(f[0].res_json, "{\n  \"error\": \"request cancelled by downstream client\"\n}");
  // The session serves the next call.
  auto again = c->request(2, "tools/list");
  EXPECT_EQ(again["event"], "result");
}

TEST_F(Handler, LoggingLevelGoesToEveryServerAndItsFailuresAreIgnored) {
  auto log = dir / "a.log";
  connect("s1", "Alpha", "catalog.mjs", {{"FIXTURE_REQUEST_LOG", log.string()}});  // refuses it
  connect("s2", "Beta", "echo.mjs");
  start();
  auto c = client();
  auto answer = c->request(1, "logging/setLevel", {{"level", "debug"}});
  EXPECT_EQ(answer["result"], json::object());
  // Shows that Alpha really was asked, so the success above means its refusal was ignored and not
  // that it was skipped.
  EXPECT_EQ(logged(log, "logging/setLevel")[0]["params"], (json{{"level", "debug"}}));
  auto f = flows();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].status, 200);
  EXPECT_EQ(f[0].res_json, "{}");
}

TEST_F(Handler, ServerRequestsGoToTheNewestCapableClientAndAreRecordedGoingOut) {
  connect("s1", "Asker", "server_requests.mjs");
  start();
  DownstreamClientOptions older;
  older.name = "older";
  // Only the older client offers roots while both offer sampling. Capability and age can therefore
  // be told apart: sampling should pick the newer, roots the older.
  older.caps = {{"sampling", json::object()}, {"roots", json::object()}};
  auto a = client("/mcp", older);
  DownstreamClientOptions newer;
  newer.name = "newer";
  newer.caps = {{"sampling", json::object()}};
  // Connected second, which makes it the newest, and on the per-server endpoint, which shows that
  // both kinds of endpoint can be asked.
  auto b = client("/mcp/asker", newer);
  // Each client needs its GET stream open before a request can reach it: a first call
  // through each opens them.
  (void)a->request(90, "tools/list");
  (void)b->request(90, "tools/list");

  // The older client makes the call, yet the newer one is asked to sample: the choice does not
  // follow who called the tool.
  auto sampled = a->request(1, "tools/call", {{"name", "asker__ask_sampling"}, {"arguments", json::object()}});
  ASSERT_EQ(sampled["event"], "result") << sampled.dump();
  EXPECT_NE(sampled["result"]["content"][0]["text"].get<std::string>().find("sampled by newer"), std::string::npos)
      << sampled.dump();
  // The name has no prefix because this client is on Asker's own endpoint. It lacks roots itself,
  // so the request goes to the older client.
  auto roots = b->request(2, "tools/call", {{"name", "ask_roots"}, {"arguments", json::object()}});
  EXPECT_NE(roots["result"]["content"][0]["text"].get<std::string>().find("file:///older"), std::string::npos)
      << roots.dump();
  // Once the newer client has gone, the older one is asked.
  b->close();
  // The client must be gone before the next call, or it would still be the newest one able to
  // sample.
  b.reset();
  auto again = a->request(3, "tools/call", {{"name", "asker__ask_sampling"}, {"arguments", json::object()}});
  EXPECT_NE(again["result"]["content"][0]["text"].get<std::string>().find("sampled by older"), std::string::npos)
      << again.dump();

  std::vector<proxy::FlowEntry> out;
  // The clients' own listings and tool calls are recorded as well, so only the outgoing flows are
  // kept: two samplings and one roots request, in the order they were made.
  for (auto& f : flows()) {
    if (f.direction == "out") out.push_back(f);
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].method, "sampling/createMessage");
  EXPECT_EQ(out[0].client, "newer");
  EXPECT_EQ(out[0].server_name, "Asker");
  EXPECT_EQ(out[0].status, 200);
  EXPECT_EQ(out[1].method, "roots/list");
  EXPECT_EQ(out[1].client, "older");
  EXPECT_EQ(out[2].client, "older");
}

TEST_F(Handler, UpstreamNotificationsReachEveryLiveSessionInOrder) {
  connect("s1", "Lists", "list_changed.mjs");
  start();
  // One session on each kind of endpoint. Only the first calls the tool, but both must receive
  // what the server sends.
  auto a = client("/mcp");
  auto b = client("/mcp/lists");
  (void)a->request(90, "tools/list");
  (void)b->request(90, "tools/list");
  auto done = a->request(1, "tools/call", {{"name", "lists__notify_all"}, {"arguments", json::object()}});
  ASSERT_EQ(done["event"], "result") << done.dump();
  const std::vector<std::string> expected{"notifications/tools/list_changed", "notifications/prompts/list_changed",
                                          "notifications/resources/list_changed", "notifications/message",
                                          "notifications/resources/updated"};
  // The raw pointers are only borrowed for the loop; a and b go on owning the clients.
  for (auto* c : {a.get(), b.get()}) {
    std::vector<std::string> got;
    for (const auto& m : expected) got.push_back(c->next_notification(m)["method"]);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(Handler, ProgressReachesOnlyTheClientWhoseCallItIsUnderItsOwnToken) {
  connect("s1", "Counter", "progress.mjs");
  start();
  auto a = client();
  auto b = client();
  (void)a->request(90, "tools/list");
  (void)b->request(90, "tools/list");
  // Both use request id 1, so both SDK clients send the same progress token.
  a->start_request(1, "tools/call", {{"name", "counter__count"}, {"arguments", {{"steps", 3}, {"delayMs", 20}}}},
                   {{"progress", true}});
  b->start_request(1, "tools/call", {{"name", "counter__count"}, {"arguments", {{"steps", 2}, {"delayMs", 20}}}},
                   {{"progress", true}});
  auto done_a = a->wait_answer(1);
  auto done_b = b->wait_answer(1);
  ASSERT_EQ(done_a["event"], "result") << done_a.dump();
  ASSERT_EQ(done_b["event"], "result") << done_b.dump();
  // Each client sees its own steps only, with the total of its own call.
  auto totals = [](testing_support::DownstreamClient& c) {
    std::vector<int> seen;
    for (auto& p : c.drain_events("progress")) seen.push_back(p["params"]["total"]);
    for (auto& n : c.drain_notifications()) EXPECT_NE(n["method"], "notifications/progress") << n.dump();
    return seen;
  };
  EXPECT_EQ(totals(*a), (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(totals(*b), (std::vector<int>{2, 2}));
  // Each forwarded token needs a route back to its client. None may remain once both calls are
  // answered, or the table would grow with every call.
  EXPECT_EQ(state.downstream().progress_routes(), 0u);
}

}  // namespace

namespace {

using namespace proxy_test;

class HandlerPeerGone : public HandlerFixture {};

// A server that dies in the middle of a request: the client gets the transport's failure.
TEST_F(HandlerPeerGone, AServerThatExitsMidCallFailsTheCallWith500) {
  // The string "exit" in place of pages makes the fixture server end when it is asked for its
  // tools, so the connection is lost while the request is pending.
  connect("s1", "Dies", "catalog.mjs", {{"FIXTURE_CATALOG", json{{"tools/list", "exit"}}.dump()}});
  start();
  // The per-server endpoint is needed here: an aggregate listing leaves a failing server out,
  // which would hide the error.
  auto c = client("/mcp/dies");
  auto listed = c->request(1, "tools/list");
  EXPECT_EQ(listed["event"], "error") << listed.dump();
  EXPECT_EQ(listed["code"], -32603);
  EXPECT_EQ(listed["message"], "Transport closed");
  auto f = flows();
  // The failed exchange is still recorded once, under the server that died.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].status, 500);
  EXPECT_EQ(f[0].server_name, "Dies");
}

}  // namespace
