// The command table on a real application state: every wired command reached by its
// name with its keys, the argument errors as the page sees them, and the answers of
// waiting commands coming from their tasks.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/call_recorder.hpp"
#include "app/dispatch_command.hpp"
#include "commands/fixture.hpp"
#include "commands/recorders.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "support/env_scope.hpp"
#include "support/fixtures.hpp"
#include "support/free_port.hpp"
#include "support/node_server.hpp"
#include "telemetry/posthog.hpp"
#include "telemetry/switches.hpp"

namespace {

using testing_support::Answered;
using testing_support::AnswerSlot;

// Each test gets its own directory, runtime, application state and recorder, so nothing saved by
// one test is seen by another. The members are made in the order they are declared and destroyed
// in reverse. The state is built from the directory and the runtime, so both must stay declared
// above it.
class Dispatch : public ::testing::Test {
 protected:
  // The null last member of the context means no event order is in force: an answer goes out as
  // soon as it is ready. The test that needs answers held back builds its own context with an
  // order.
  Dispatch()
      : state(testing_support::shared_app_state(dir, rt)),
        app(std::make_shared<testing_support::RecordingApp>()),
        ctx{state, app, rt.executor(), nullptr} {}
  // This body runs before any member is destroyed, so the runtime can still drive the stop and the
  // disconnects. The list of connected ids is fetched once, before the first disconnect, so the
  // loop does not walk a list it is changing.
  ~Dispatch() override {
    rt.block_on(state->proxy.stop());
    for (const auto& id : rt.block_on(state->mcp.connected_ids())) rt.block_on(state->mcp.disconnect(id));
  }

  // An empty result means only that the dispatcher did not take the name. A command that was taken
  // and failed comes back as an answer with ok false.
  std::optional<Answered> call(const std::string& name, const std::string& args = "{}") {
    return testing_support::call(ctx, name, args);
  }
  // For tests that expect the name to be taken. A name that is not throws, and the test fails with
  // the name in the message instead of comparing an empty answer. It returns only after the answer
  // is in, so consecutive calls made through it do not overlap.
  Answered answer(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    if (!a) throw std::runtime_error(name + " was not handled");
    return *a;
  }
  // Overwrites the state file behind the state's back. A save made afterwards would replace this
  // text, so a marker still in place at the end shows that no command saved. The state in memory
  // is not touched and has to be checked separately.
  void mark_file() { testing_support::write_text(dir / "app_state.json", kMarker); }
  bool file_is_marked() { return testing_support::read_text(dir / "app_state.json") == kMarker; }

  static constexpr const char* kMarker = "{\"marker\":true}";
  testing_support::TempDir dir;
  // A context for the tests that run calls' tasks on one of their own. It is made before the
  // runtime so it outlives the runtime's blocking jobs: one of them may still be letting go of
  // the work it held on this context after the answer is in.
  boost::asio::io_context tasks;
  // Destroyed after the context, the recorder and the fixture's hold on the state, but before the
  // task context and the directory.
  rt::Runtime rt;
  // Shared, because every dispatch context and every waiting task keeps a copy of its own. The
  // test of a dropped task counts these copies, so an extra lasting holder would show up there.
  std::shared_ptr<commands::AppState> state;
  std::shared_ptr<testing_support::RecordingApp> app;
  app::DispatchContext ctx;
};

// Expected texts are compared character for character, so the key order and the spacing of the
// JSON are part of what a row checks.
Answered ok(std::string text) { return {true, std::move(text)}; }
Answered error(std::string text) { return {false, std::move(text)}; }

// A table of rows runs from top to bottom against one state, so a row may depend on what the rows
// above it wrote.
struct Row {
  std::string name;
  std::string args;
  Answered expected;
};

// The text before the theme must not contain "auto": the table below finds the first "auto" and
// swaps it for "dark", and a match further on, such as in "autoUpdate", would spoil the expected
// text.
constexpr const char* kDefaultPrefs =
    R"({"contextBudgetTokens":200000,"railCollapsed":false,"explorerCollapsed":false,"fitWidth":true,)"
    R"("theme":"auto","textScale":100,"lineSpacing":"normal","autoUpdate":true,"reconnectOnLaunch":true,)"
    R"("crashReports":true,"analytics":false})";

// One row per command whose answer does not depend on fresh ids; each shows its body ran
// (its result, or the error text only the body gives).
TEST_F(Dispatch, EveryWiredCommandIsReachedWithItsKeys) {
  // The order of the rows matters: each flags_list row shows the effect of the rows just above it,
  // and the note "look" has to survive flag_set_includes. The two tool_call rows differ only in
  // argsJson: "{}" gets as far as the missing connection, while "[" fails as JSON first, so the
  // text is parsed before the connection is looked up.
  const Row rows[] = {
      {"app_info", "{}", ok(R"({"name":"MCP Zarvo","version":"1.0.2","platform":"linux","arch":"x86_64"})")},
      {"servers_list", "{}", ok("[]")},
      {"server_secrets", R"({"id":"nobody"})", ok(R"({"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})")},
      {"server_update", R"({"config":{"id":"nobody","name":"n","transport":"stdio","command":"node"},"secrets":{}})",
       error("unknown server")},
      {"server_delete", R"({"id":"nobody"})", error("unknown server")},
      // No "serverId": the test goes on to the transport, whose token is missing.
      {"server_test", R"({"transport":{"transport":"http","url":"http://127.0.0.1:1/mcp","auth":"bearer"},"secrets":{}})",
       error("bearer token required but not provided")},
      {"server_connect", R"({"id":"nobody"})", error("unknown server")},
      {"server_disconnect", R"({"id":"nobody"})", ok("null")},
      {"server_catalog", R"({"id":"nobody"})", error("not connected: nobody")},
      {"tool_call", R"({"id":"nobody","tool":"t","argsJson":"{}","runToken":"r1"})", error("not connected: nobody")},
      {"tool_call", R"({"id":"nobody","tool":"t","argsJson":"[","runToken":"r1"})",
       error("invalid JSON: EOF while parsing a list at line 1 column 1")},
      {"run_cancel", R"({"runToken":"r1"})", ok("null")},
      {"prompt_get", R"({"id":"nobody","name":"p","argsJson":""})", error("not connected: nobody")},
      {"resource_read", R"({"id":"nobody","uri":"fixture://x"})", error("not connected: nobody")},
      {"inputs_list", R"({"serverId":"s","kind":"tools","item":"t"})", ok("[]")},
      {"input_rename", R"({"id":"nobody","name":"n"})", error("unknown saved input")},
      {"input_delete", R"({"id":"nobody"})", ok("null")},
      // No crash-report client in this process: the report goes nowhere, the answer is null.
      {"report_frontend_error", R"({"message":"boom","source":"app.js","line":3})", ok("null")},
      {"report_frontend_error", R"({"message":"boom"})", ok("null")},
      {"flags_list", "{}", ok("[]")},
      {"flag_set", R"({"serverId":"s","kind":"tools","item":"t","note":"look"})", ok("null")},
      {"flags_list", "{}",
       ok(R"([{"serverId":"s","kind":"tools","item":"t","note":"look","includes":{"description":false,)"
          R"("schema":false,"input":false,"response":false},"inputSnapshot":null,"responseSnapshot":null}])")},
      {"flag_set_includes",
       R"({"serverId":"s","kind":"tools","item":"t","includes":{"description":true,"schema":false,"input":true,)"
       R"("response":false},"inputSnapshot":"in","responseSnapshot":"out"})",
       ok("null")},
      {"flags_list", "{}",
       ok(R"([{"serverId":"s","kind":"tools","item":"t","note":"look","includes":{"description":true,)"
          R"("schema":false,"input":true,"response":false},"inputSnapshot":"in","responseSnapshot":"out"}])")},
      {"flag_clear", R"({"serverId":"s","kind":"tools","item":"t"})", ok("null")},
      {"flags_list", "{}", ok("[]")},
      {"flag_set", R"({"serverId":"s","kind":"tools","item":"u","note":""})", ok("null")},
      {"flags_clear_all", "{}", ok("null")},
      {"flags_list", "{}", ok("[]")},
      {"auto_restore_get", "{}", ok(R"({"autoConnectServers":[],"autoStartProxy":false})")},
      {"ui_prefs", "{}", ok(kDefaultPrefs)},
      {"ui_set_prefs", R"({"prefs":{"theme":"dark"}})", ok("null")},
      {"ui_prefs", "{}", ok(std::string(kDefaultPrefs).replace(std::string(kDefaultPrefs).find("auto"), 4, "dark"))},
      {"oauth_poll", R"({"flowId":"never-issued"})", ok("null")},
      {"oauth_cancel", R"({"flowId":"never-issued"})", ok("null")},
  };
  // EXPECT lets the remaining rows run after a mismatch. A failed row that should have changed the
  // state can therefore make later rows fail too; read the first failure first.
  for (const Row& r : rows) EXPECT_EQ(answer(r.name, r.args), r.expected) << r.name << " " << r.args;
  // The handle reached the bodies that are given it.
  EXPECT_EQ(app->sent(), std::vector<std::string>{R"(server-status {"id":"nobody","status":"disconnected"})"});
}

// "track_event" answers on the calling thread, before any task could run, and its event
// has been handed to the delivery by then; a name outside the list is answered alike.
TEST_F(Dispatch, TrackEventAnswersNullAtOnceAndSendsOnlyAllowedNames) {
  // The delivery below holds a reference to this local vector, so the delivery has to be taken out
  // again before the test returns. It is read without a lock because the events are handed over on
  // the calling thread.
  std::vector<nlohmann::json> delivered;
  telemetry::posthog::set_distinct_id("install-1");
  // Only the event name and the properties are kept; whatever else the body carries is not
  // compared.
  telemetry::posthog::set_delivery([&delivered](nlohmann::json body) {
    nlohmann::json seen = {{"event", body["event"]}, {"properties", body["properties"]}};
    delivered.push_back(std::move(seen));
  });
  // The switch and the delivery are global and would outlast this test. Both are put back right
  // after the three calls, ahead of the checks.
  telemetry::ANALYTICS_ENABLED = true;
  const Answered unknown = answer("track_event", R"({"event":"brief_exported_twice","count":3})");
  const Answered known = answer("track_event", R"({"event":"brief_exported","count":3})");
  const Answered no_count = answer("track_event", R"({"event":"brief_exported","count":null})");
  telemetry::ANALYTICS_ENABLED = false;
  telemetry::posthog::set_delivery(nullptr);
  EXPECT_EQ(unknown, ok("null"));
  EXPECT_EQ(known, ok("null"));
  EXPECT_EQ(no_count, ok("null"));
  const nlohmann::json lib = {{"$lib", "mcp-zarvo"}, {"$lib_version", "1.0.2"}};
  nlohmann::json counted = lib;
  counted["item_count"] = 3;
  const nlohmann::json with_count = {{"event", "brief_exported"}, {"properties", counted}};
  const nlohmann::json without = {{"event", "brief_exported"}, {"properties", lib}};
  // Three calls give two events: the unlisted name is dropped although its answer is the same
  // null. A null count leaves item_count out altogether instead of sending it as null, and the
  // exact comparison of the properties would catch either form.
  EXPECT_EQ(nlohmann::json(delivered), nlohmann::json::array({with_count, without}));
  EXPECT_TRUE(app->sent().empty());
}

// The answers that carry fresh ids, and a saved state that a restart reads back.
TEST_F(Dispatch, AddsAndSavesReplyWithTheNewRecords) {
  // The secret K is given under "secrets" while the transport names no envKeys. The record in the
  // reply therefore shows an empty envKeys, and the value is only seen through server_secrets
  // below.
  const Answered added = answer(
      "server_add",
      R"({"name":"srv","transport":{"transport":"stdio","command":"node","args":["x.mjs"]},"secrets":{"env":{"K":"v"}}})");
  ASSERT_TRUE(added.ok) << added.text;
  // Takes a copy, and the lock is let go at the end of this statement. Keeping the guard in a
  // variable would hold the lock across the answers below, whose bodies need the same data.
  const auto servers = state->data.lock()->servers;
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(added.text, R"({"id":")" + servers[0].id +
                            R"(","name":"srv","transport":"stdio","command":"node","args":["x.mjs"],"envKeys":[]})");
  // The list holds exactly the record the add replied with, so both commands must write a server
  // in the same form.
  EXPECT_EQ(answer("servers_list"), ok("[" + added.text + "]"));
  EXPECT_EQ(answer("server_secrets", R"({"id":")" + servers[0].id + "\"}"),
            ok(R"({"bearerToken":null,"headers":{},"env":{"K":"v"},"oauthFlowId":null})"));

  const Answered saved =
      answer("input_save", R"({"serverId":"s","kind":"tools","item":"t","name":"first","argsJson":"{\"a\":1}"})");
  ASSERT_TRUE(saved.ok) << saved.text;
  const auto inputs = state->data.lock()->saved_inputs;
  ASSERT_EQ(inputs.size(), 1u);
  // The id and the creation time are fresh on each run, so they are read from the state and put
  // into the expected text. The argsJson value is itself a string of JSON, hence the escaped
  // quotes inside it.
  EXPECT_EQ(saved.text, R"({"id":")" + inputs[0].id + R"(","serverId":"s","kind":"tools","item":"t","name":"first",)" +
                            R"("argsJson":"{\"a\":1}","createdMs":)" + std::to_string(inputs[0].created_ms) + "}");
  EXPECT_EQ(answer("inputs_list", R"({"serverId":"s","kind":"tools","item":"t"})"), ok("[" + saved.text + "]"));
  EXPECT_EQ(answer("input_rename", R"({"id":")" + inputs[0].id + R"(","name":"renamed"})"), ok("null"));

  EXPECT_EQ(answer("server_update", R"({"config":{"id":")" + servers[0].id +
                                        R"(","name":"renamed","transport":"stdio","command":"node"},"secrets":{}})"),
            ok("null"));
  EXPECT_EQ(state->data.lock()->servers.at(0).name, "renamed");
  EXPECT_EQ(answer("server_delete", R"({"id":")" + servers[0].id + "\"}"), ok("null"));
  // The update and the delete each announce the server as disconnected, although it was never
  // connected. The recorder keeps events in order and the whole list is compared, so an extra
  // event from any other call here would fail too.
  const std::string gone = R"(server-status {"id":")" + servers[0].id + R"(","status":"disconnected"})";
  EXPECT_EQ(app->sent(), (std::vector<std::string>{gone, gone}));
  // A second store on the same file reads what was written to disk, not what the live state holds.
  // The server must be gone from it, and the saved input must be there under its new name.
  auto reloaded = store::Store(dir / "app_state.json").load();
  ASSERT_TRUE(reloaded.ok());
  EXPECT_TRUE(reloaded->servers.empty());
  ASSERT_EQ(reloaded->saved_inputs.size(), 1u);
  EXPECT_EQ(reloaded->saved_inputs[0].name, "renamed");
}

// A real stdio server through the waiting commands: connect, catalog, a tool run, a
// prompt and a resource, then the disconnect, each answered from its task.
TEST_F(Dispatch, AConnectedServerAnswersThroughTheWaitingCommands) {
  const std::string script = testing_support::fixture_script("echo.mjs");
  const Answered added = answer("server_add", R"({"name":"echo","transport":{"transport":"stdio","command":"node",)"
                                              R"("args":[")" + script + R"("]},"secrets":{}})");
  ASSERT_TRUE(added.ok) << added.text;
  const std::string id = state->data.lock()->servers.at(0).id;
  // Left without its closing brace on purpose: each call below adds either "}" or a comma with
  // more keys and then the brace.
  const std::string with_id = R"({"id":")" + id + "\"";

  // The whole list of events is compared right after the answer, so "connecting" and then
  // "connected" must both have been sent before the call is answered, and the server_add above
  // must have sent nothing.
  EXPECT_EQ(answer("server_connect", with_id + "}"), ok("null"));
  EXPECT_EQ(app->sent(), (std::vector<std::string>{
                             R"(server-status {"id":")" + id + R"(","status":"connecting"})",
                             R"(server-status {"id":")" + id + R"(","status":"connected","transport":"stdio"})"}));
  // A successful connect also records the server for the next launch; on a fresh state this list
  // is empty.
  EXPECT_EQ(answer("auto_restore_get"), ok(R"({"autoConnectServers":[")" + id + R"("],"autoStartProxy":false})"));

  const Answered catalog = answer("server_catalog", with_id + "}");
  ASSERT_TRUE(catalog.ok) << catalog.text;
  auto parsed = jsonio::parse(catalog.text);
  ASSERT_TRUE(parsed.ok()) << catalog.text;
  EXPECT_NE(catalog.text.find(R"("name":"echo")"), std::string::npos) << catalog.text;

  // argsJson is a string that holds JSON, so its quotes are escaped once more inside the call. In
  // the replies of these three commands the keys of each object stand in alphabetical order, which
  // the exact comparison relies on.
  EXPECT_EQ(answer("tool_call", with_id + R"(,"tool":"echo","argsJson":"{\"text\":\"hi\"}","runToken":"run-1"})"),
            ok(R"({"content":[{"text":"hi","type":"text"}]})"));
  EXPECT_EQ(answer("prompt_get", with_id + R"(,"name":"greet","argsJson":"{\"name\":\"Ann\"}"})"),
            ok(R"({"messages":[{"content":{"text":"Hello, Ann!","type":"text"},"role":"user"}]})"));
  EXPECT_EQ(answer("resource_read", with_id + R"(,"uri":"fixture://hello"})"),
            ok(R"({"contents":[{"mimeType":"text/plain","text":"hello","uri":"fixture://hello"}]})"));

  EXPECT_EQ(answer("server_disconnect", with_id + "}"), ok("null"));
  EXPECT_TRUE(rt.block_on(state->mcp.connected_ids()).empty());
  // The server's record is still stored, yet the answer speaks of the connection and not of an
  // unknown server: the catalog depends on a live connection, not on the list of servers.
  EXPECT_EQ(answer("server_catalog", with_id + "}"), error("not connected: " + id));
}

// Calls overlap: a short command answers while a tool run waits, and the run's cancel
// ends it with the body's text.
TEST_F(Dispatch, AShortCommandAnswersWhileARunWaits) {
  // The server process learns this path from its environment: envKeys names the variable and the
  // secrets carry its value. The tool leaves a line in the file when it is called.
  const auto call_log = dir / "calls.log";
  const Answered added = answer("server_add", R"({"name":"block","transport":{"transport":"stdio","command":"node",)"
                                              R"("args":[")" + testing_support::fixture_script("block.mjs") +
                                              R"("],"envKeys":["FIXTURE_CALL_LOG"]},"secrets":{"env":)"
                                              R"({"FIXTURE_CALL_LOG":")" + call_log.string() + R"("}}})");
  ASSERT_TRUE(added.ok) << added.text;
  const std::string id = state->data.lock()->servers.at(0).id;
  ASSERT_EQ(answer("server_connect", R"({"id":")" + id + "\"}"), ok("null"));

  // The run is started without waiting, as the usual helper would block here until the tool ends.
  // The slot can be asked later whether the answer has come.
  AnswerSlot run;
  ASSERT_TRUE(testing_support::start_call(ctx, "tool_call",
                                          R"({"id":")" + id + R"(","tool":"block","argsJson":"","runToken":"run-9"})",
                                          run));
  // The line shows that the call has reached the tool. Without this step the cancel could come
  // before the run exists, and it would still answer null, as it does for a token nobody uses.
  ASSERT_EQ(testing_support::first_marker_line(call_log), "called");
  EXPECT_EQ(answer("app_info").ok, true);
  EXPECT_FALSE(run.answered());
  EXPECT_EQ(answer("run_cancel", R"({"runToken":"run-9"})"), ok("null"));
  // This is the check that the cancel took hold, since the null answered by run_cancel says
  // nothing about whether a run was found.
  EXPECT_EQ(run.wait(), error("protocol: task cancelled for reason cancelled by user"));
}

TEST_F(Dispatch, TheSignInOpensTheBrowserThroughTheHandle) {
  // Nothing listens on port 1: the set-up fails before any browser is asked.
  const Answered refused = answer("oauth_start", R"({"url":"http://127.0.0.1:1/mcp"})");
  ASSERT_FALSE(refused.ok);
  // A search backwards from position 0 can match only at the start, so this tests for a prefix.
  // The rest of the text describes the cause and is left unchecked.
  EXPECT_EQ(refused.text.rfind("authorization setup failed", 0), 0u) << refused.text;
  EXPECT_TRUE(app->opened().empty());

  testing_support::NodeServer server(rt.executor(), "oauth_server.mjs");
  const Answered started = answer("oauth_start", R"({"url":")" + server.url() + "\"}");
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_EQ(app->opened().size(), 1u);
  auto reply = jsonio::to_ordered_json(testing_support::args_of(started.text));
  const std::string flow_id = reply["flowId"];
  // The address in the reply must be the very one handed to the application to open, so the page
  // and the browser work with the same sign-in.
  EXPECT_EQ(started.text, R"({"flowId":")" + flow_id + R"(","authUrl":")" + app->opened()[0] + "\"}");
  // Null is also the answer for a flow that was never issued, so here it only says that there is
  // no result to hand over yet.
  EXPECT_EQ(answer("oauth_poll", R"({"flowId":")" + flow_id + "\"}"), ok("null"));
  EXPECT_EQ(answer("oauth_cancel", R"({"flowId":")" + flow_id + "\"}"), ok("null"));
}

TEST_F(Dispatch, TheFlowLogIsListedOpenedAndClearedByItsCommands) {
  EXPECT_EQ(answer("proxy_flows"), ok("[]"));
  // The slug "x" in the expected summary comes from the path "/mcp/x". The time stamp is then set
  // by hand, because a real one could not be written into the expected text.
  proxy::FlowEntry e = proxy::rejected_flow("/mcp/x", "GET /mcp/x", "127.0.0.1", 404, R"({"error":"unknown endpoint"})");
  e.ts_ms = 5;
  state->proxy.push_flow(e);
  // The closing brace is missing so that one string serves both answers: the list closes it at
  // once, and the detail goes on with the request and response bodies. The id 1 is not set by this
  // test; the log gives it to its first entry.
  const std::string summary = R"({"id":1,"tsMs":5,"serverId":null,"serverName":"","slug":"x","client":"127.0.0.1",)"
                              R"("method":"GET /mcp/x","status":404,"ms":0,"timing":[0,0,0],"tokens":0,"direction":"in")";
  EXPECT_EQ(answer("proxy_flows"), ok("[" + summary + "}]"));
  EXPECT_EQ(answer("proxy_flow_detail", R"({"id":1})"),
            ok(summary + R"(,"reqJson":"","resJson":"{\"error\":\"unknown endpoint\"}"})"));
  // An id that is not in the log is answered with null, not with an error; only a missing key is
  // an argument error.
  EXPECT_EQ(answer("proxy_flow_detail", R"({"id":2})"), ok("null"));
  EXPECT_EQ(answer("proxy_flow_detail", "{}"),
            error("invalid args `id` for command `proxy_flow_detail`: command proxy_flow_detail missing required key id"));
  EXPECT_EQ(answer("proxy_clear_flows"), ok("null"));
  EXPECT_EQ(answer("proxy_flows"), ok("[]"));
}

TEST_F(Dispatch, TheProxyTokenIsRevealedAlikeAndReplacedOnRequest) {
  const Answered first = answer("proxy_token_reveal");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text.size(), 33u);  // a quoted 31-character token
  EXPECT_EQ(answer("proxy_token_reveal"), first);
  const Answered fresh = answer("proxy_token_regenerate");
  ASSERT_TRUE(fresh.ok) << fresh.text;
  EXPECT_NE(fresh.text, first.text);
  EXPECT_EQ(answer("proxy_token_reveal"), fresh);
  // The reply is the token as a JSON string, so the quotes are added to the stored value before
  // comparing. This ties the revealed text to the token the proxy itself holds.
  EXPECT_EQ("\"" + *state->proxy.token() + "\"", fresh.text);
}

// The four proxy rows reach their bodies: each answers with the status record from its
// task, and a start and a change of settings run a real listener.
TEST_F(Dispatch, TheProxyIsStartedChangedAndStoppedThroughItsCommands) {
  // Must come before the start, so that the listener opened below has a real handler to serve
  // with.
  state->proxy.set_handler_maker(proxy::handler::proxy_handler_maker());
  // The record of a proxy that has not run: there is no token to mask and no client, but the
  // endpoint for all servers is listed already. Stopping a stopped proxy is not an error and
  // answers the same record.
  const std::string stopped_default =
      R"({"running":false,"host":"127.0.0.1","port":8787,"config":{"hostMode":"loopback","customHost":"",)"
      R"("port":8787,"auth":"bearer"},"endpoints":[{"serverId":null,"name":"All servers","slug":"","path":"/mcp/",)"
      R"("status":"disconnected","transportLabel":null}],"tokenMasked":null,"clients":[],"flowsNotRecorded":0})";
  EXPECT_EQ(answer("proxy_status"), ok(stopped_default));
  EXPECT_EQ(answer("proxy_stop"), ok(stopped_default));

  // Written straight into the state because proxy_set_config refuses port 0, as checked further
  // down. The reply must then show the port really bound and not the 0 that was configured.
  state->data.lock()->proxy.port = 0;  // the system picks the port
  const Answered started = answer("proxy_start");
  ASSERT_TRUE(started.ok) << started.text;
  // Parsed instead of compared as text, since the port is only known once the listener is up.
  const auto start_reply = nlohmann::json::parse(started.text);
  EXPECT_EQ(start_reply["running"], true);
  ASSERT_TRUE(state->proxy.active_addr());
  EXPECT_EQ(start_reply["port"], state->proxy.active_addr()->port);
  EXPECT_EQ(answer("proxy_start"), error("proxy is already running"));
  EXPECT_EQ(nlohmann::json::parse(answer("proxy_status").text)["running"], true);

  // Missing keys take their defaults; the new port is taken by a restart.
  const std::uint16_t port = testing_support::free_port();
  const Answered changed =
      answer("proxy_set_config", R"({"config":{"port":)" + std::to_string(port) + R"(,"auth":"none"}})");
  ASSERT_TRUE(changed.ok) << changed.text;
  const auto change_reply = nlohmann::json::parse(changed.text);
  EXPECT_EQ(change_reply["running"], true);
  EXPECT_EQ(change_reply["port"], port);
  EXPECT_EQ(change_reply["config"], (nlohmann::json{{"hostMode", "loopback"}, {"customHost", ""},
                                                    {"port", port}, {"auth", "none"}}));
  EXPECT_EQ(state->proxy.active_addr()->port, port);
  // 0 fits the u16 type, so it passes the argument check and the body refuses it with its own
  // text. A value such as 70000 does not fit and is reported as an invalid argument instead.
  EXPECT_EQ(answer("proxy_set_config", R"({"config":{"port":0}})"), error("port must be between 1 and 65535"));

  const Answered halted = answer("proxy_stop");
  ASSERT_TRUE(halted.ok) << halted.text;
  EXPECT_EQ(nlohmann::json::parse(halted.text)["running"], false);
  EXPECT_FALSE(state->data.lock()->auto_restore.auto_start_proxy);
  EXPECT_TRUE(app->sent().empty());  // the proxy's status events go through its own sink
}

TEST_F(Dispatch, AProxySettingThatDoesNotFitIsAnArgumentError) {
  mark_file();
  // A wrong kind of value reads "invalid type", while a number outside 0 to 65535 reads "invalid
  // value": "x" is the first case, 70000 and -1 are the second. A null config is not taken as one
  // with all keys missing.
  const Row rows[] = {
      {"proxy_set_config", R"({"config":{"port":"x"}})",
       error("invalid args `config` for command `proxy_set_config`: invalid type: string \"x\", expected u16")},
      {"proxy_set_config", R"({"config":{"port":70000}})",
       error("invalid args `config` for command `proxy_set_config`: invalid value: integer `70000`, expected u16")},
      {"proxy_set_config", R"({"config":{"port":-1}})",
       error("invalid args `config` for command `proxy_set_config`: invalid value: integer `-1`, expected u16")},
      {"proxy_set_config", R"({"config":{"hostMode":7}})",
       error("invalid args `config` for command `proxy_set_config`: invalid type: integer `7`, expected a string")},
      {"proxy_set_config", R"({"config":null})",
       error("invalid args `config` for command `proxy_set_config`: invalid type: null, expected struct ProxyConfig")},
      {"proxy_set_config", "{}",
       error("invalid args `config` for command `proxy_set_config`: command proxy_set_config missing required key "
             "config")},
  };
  for (const Row& r : rows) EXPECT_EQ(answer(r.name, r.args), r.expected) << r.args;
  EXPECT_TRUE(file_is_marked());
  // The marker covers the file and this covers memory: the settings must still equal the defaults
  // after all the refused calls.
  EXPECT_EQ(state->data.lock()->proxy, store::ProxyConfig{});
}

TEST_F(Dispatch, UnknownNamesAndOtherCasesAreNotHandled) {
  // Names are matched exactly, so a capital letter or a trailing space is enough to miss. The
  // plain call helper is used because answer would throw on the empty result expected here.
  for (const char* name : {"", "nope", "App_Info", "APP_INFO", "servers_list ", "plugin:event|listen"})
    EXPECT_EQ(call(name), std::nullopt) << name;
}

TEST_F(Dispatch, ArgumentErrorsNameTheKeyAndTheCommand) {
  // Arguments are read in a fixed order and the first bad one ends the reading. Optional keys may
  // be left out, but a value of the wrong type is still refused, as with serverId 3. The count
  // 4294967296 is one more than the largest u32, 4294967295, so it is the smallest value refused
  // at that end.
  const Row rows[] = {
      {"input_rename", "{}",
       error("invalid args `id` for command `input_rename`: command input_rename missing required key id")},
      {"input_rename", R"({"id":null,"name":"n"})",
       error("invalid args `id` for command `input_rename`: invalid type: null, expected a string")},
      {"input_rename", R"({"id":7,"name":"n"})",
       error("invalid args `id` for command `input_rename`: invalid type: integer `7`, expected a string")},
      // Only the first bad argument is reported.
      {"input_rename", R"({"id":7,"name":8})",
       error("invalid args `id` for command `input_rename`: invalid type: integer `7`, expected a string")},
      {"input_rename", R"({"id":"x"})",
       error("invalid args `name` for command `input_rename`: command input_rename missing required key name")},
      {"args_parse", "{}",
       error("invalid args `input` for command `args_parse`: command args_parse missing required key input")},
      {"ui_set_prefs", "{}",
       error("invalid args `prefs` for command `ui_set_prefs`: command ui_set_prefs missing required key prefs")},
      {"ui_set_prefs", R"({"prefs":null})",
       error("invalid args `prefs` for command `ui_set_prefs`: invalid type: null, expected struct UiPrefs")},
      {"ui_set_prefs", R"({"prefs":{"textScale":-5}})",
       error("invalid args `prefs` for command `ui_set_prefs`: invalid value: integer `-5`, expected u32")},
      {"flag_set_includes", R"({"serverId":"s","kind":"k","item":"i","includes":{},"inputSnapshot":1})",
       error("invalid args `inputSnapshot` for command `flag_set_includes`: invalid type: integer `1`, expected a "
             "string")},
      {"flag_set_includes", R"({"serverId":"s","kind":"k","item":"i","includes":"all"})",
       error("invalid args `includes` for command `flag_set_includes`: invalid type: string \"all\", expected struct "
             "FlagIncludes")},
      {"server_add", R"({"name":"n","transport":{"transport":"ftp"},"secrets":{}})",
       error("invalid args `transport` for command `server_add`: unknown variant `ftp`, expected `stdio` or `http`")},
      {"server_add", R"({"name":"n","transport":{"transport":"stdio","command":"c"}})",
       error("invalid args `secrets` for command `server_add`: command server_add missing required key secrets")},
      {"server_test", R"({"transport":{"transport":"stdio","command":"c"},"secrets":{},"serverId":3})",
       error("invalid args `serverId` for command `server_test`: invalid type: integer `3`, expected a string")},
      {"server_connect", R"({"id":["a"]})",
       error("invalid args `id` for command `server_connect`: invalid type: sequence, expected a string")},
      {"tool_call", R"({"id":"i","tool":"t","argsJson":"{}"})",
       error("invalid args `runToken` for command `tool_call`: command tool_call missing required key runToken")},
      {"oauth_poll", R"({"flowId":null})",
       error("invalid args `flowId` for command `oauth_poll`: invalid type: null, expected a string")},
      {"track_event", R"({"count":1})",
       error("invalid args `event` for command `track_event`: command track_event missing required key event")},
      {"track_event", R"({"event":"brief_exported","count":-1})",
       error("invalid args `count` for command `track_event`: invalid value: integer `-1`, expected u32")},
      {"track_event", R"({"event":"brief_exported","count":4294967296})",
       error("invalid args `count` for command `track_event`: invalid value: integer `4294967296`, expected u32")},
      {"report_frontend_error", R"({"source":"app.js"})",
       error("invalid args `message` for command `report_frontend_error`: command report_frontend_error missing "
             "required key message")},
      {"report_frontend_error", R"({"message":"m","source":false})",
       error("invalid args `source` for command `report_frontend_error`: invalid type: boolean `false`, expected a "
             "string")},
      {"report_frontend_error", R"({"message":"m","line":-1})",
       error("invalid args `line` for command `report_frontend_error`: invalid value: integer `-1`, expected u32")},
  };
  for (const Row& r : rows) EXPECT_EQ(answer(r.name, r.args), r.expected) << r.name << " " << r.args;
  EXPECT_TRUE(app->sent().empty());
}

TEST_F(Dispatch, AFailedArgumentRunsNoBody) {
  mark_file();
  // The last argument is the bad one: everything before it was read, and still no save.
  EXPECT_FALSE(answer("flag_set", R"({"serverId":"s","kind":"tools","item":"t","note":5})").ok);
  EXPECT_FALSE(answer("input_save", R"({"serverId":"s","kind":"tools","item":"t","name":"n","argsJson":null})").ok);
  // The theme is good and the analytics value after it is not. The theme must still be "auto" at
  // the end, so the preferences are taken as a whole or not at all.
  EXPECT_FALSE(answer("ui_set_prefs", R"({"prefs":{"theme":"dark","analytics":"yes"}})").ok);
  EXPECT_FALSE(answer("server_add", R"({"name":"n","transport":{"transport":"stdio","command":"c"},"secrets":1})").ok);
  EXPECT_FALSE(answer("server_disconnect", R"({"id":false})").ok);
  EXPECT_TRUE(file_is_marked());
  EXPECT_TRUE(state->data.lock()->flags.empty());
  EXPECT_TRUE(state->data.lock()->saved_inputs.empty());
  EXPECT_TRUE(state->data.lock()->servers.empty());
  EXPECT_EQ(state->data.lock()->ui.theme, "auto");
  EXPECT_TRUE(app->sent().empty());  // the disconnect's body would have said "disconnected"
}

TEST_F(Dispatch, NullSnapshotsAreEmpty) {
  // No flag_set comes first, so this call creates the flag by itself. Only "schema" is given in
  // the includes; the other keys may be left out.
  EXPECT_EQ(answer("flag_set_includes",
                   R"({"serverId":"s","kind":"tools","item":"t","includes":{"schema":true},)"
                   R"("inputSnapshot":null,"responseSnapshot":null})"),
            ok("null"));
  const auto flags = state->data.lock()->flags;
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].input_snapshot, std::nullopt);
  EXPECT_EQ(flags[0].response_snapshot, std::nullopt);
  EXPECT_TRUE(flags[0].includes.schema);
}

// A waiting command reads its arguments in its task: on a runtime that has not run yet
// nothing is answered, not even a bad argument.
TEST_F(Dispatch, AWaitingCommandAnswersFromItsTask) {
  boost::asio::io_context& idle = tasks;
  app::DispatchContext later{state, app, idle.get_executor(), nullptr};
  AnswerSlot bad, good;
  // The dispatcher reports the call as handled although its arguments are bad: it decides by name
  // alone and leaves the arguments to the task.
  ASSERT_TRUE(testing_support::start_call(later, "server_connect", "{}", bad));
  ASSERT_TRUE(testing_support::start_call(later, "server_disconnect", R"({"id":"x"})", good));
  EXPECT_FALSE(bad.answered());
  EXPECT_FALSE(good.answered());
  // Runs both tasks on this thread and returns when the context has no work left.
  idle.run();
  EXPECT_EQ(bad.wait(), error("invalid args `id` for command `server_connect`: command server_connect missing "
                              "required key id"));
  EXPECT_EQ(good.wait(), ok("null"));
}

// The sync commands answer before the dispatch returns.
TEST_F(Dispatch, AShortCommandAnswersInTheCall) {
  // Nobody runs this context, so an answer can only come from the dispatching thread itself.
  boost::asio::io_context idle;
  app::DispatchContext later{state, app, idle.get_executor(), nullptr};
  AnswerSlot slot;
  ASSERT_TRUE(testing_support::start_call(later, "flags_list", "{}", slot));
  // Asked before wait, which would also accept an answer that came late.
  EXPECT_TRUE(slot.answered());
  EXPECT_EQ(slot.wait(), ok("[]"));
}

// An answer held behind an event the pump has not handed on yet waits for it; the task's
// frame ends meanwhile, and that must not refuse the call.
TEST_F(Dispatch, AnAnswerHeldBehindEventsComesAfterThemAndIsNotRefused) {
  // One event queued; the count is read when the task has its answer.
  std::promise<void> answer_ready;
  // The function reports how many events are queued at the moment it is asked. With 1 queued and 0
  // handed on the answer is held; the one delivered() below brings the two level and lets it go. A
  // promise can be set only once, so a second reading of the count would throw.
  auto order = std::make_shared<app::EventOrder>([&answer_ready] {
    answer_ready.set_value();
    return std::uint64_t{1};
  });
  // Keeps run() from returning while there is nothing to do. Without it the runner could finish
  // before the call below posts its task, and the call would stay unanswered.
  auto busy = boost::asio::make_work_guard(tasks);
  std::thread runner([this] { tasks.run(); });
  app::DispatchContext held{state, app, tasks.get_executor(), order};
  AnswerSlot slot;
  ASSERT_TRUE(testing_support::start_call(held, "server_disconnect", R"({"id":"x"})", slot));
  // The outcome is kept and checked with EXPECT so that the test goes on to the join: a thread
  // object destroyed while still joinable ends the process.
  const bool ready = answer_ready.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ready);
  EXPECT_FALSE(slot.answered());  // the answer waits for the event
  order->delivered();
  EXPECT_EQ(slot.wait(), ok("null"));
  // The guard has to go before the join, or run() would keep waiting for work and the join would
  // not return.
  busy.reset();
  runner.join();
}

// A task dropped by its runtime, before it ran, still answers its call, and the state it
// held is let go.
TEST_F(Dispatch, ACallWhoseTaskIsDroppedIsRefused) {
  AnswerSlot slot;
  // A baseline is needed because the fixture's own context already holds a copy besides the
  // fixture itself.
  const long before = state.use_count();
  {
    // Declared before the context that uses it, so it is destroyed after it at the end of the
    // block. Destroying an io_context also destroys the handlers that have not run, and that is
    // what drops the task and its copy of the state. The slot lives outside the block to receive
    // the refusal.
    boost::asio::io_context idle;
    app::DispatchContext later{state, app, idle.get_executor(), nullptr};
    ASSERT_TRUE(testing_support::start_call(later, "server_connect", R"({"id":"x"})", slot));
    EXPECT_FALSE(slot.answered());
    EXPECT_EQ(state.use_count(), before + 2);  // `later` and the task, each its own copy
  }
  EXPECT_EQ(slot.wait(), error(app::kClosingText));
  EXPECT_EQ(state.use_count(), before);
}

// A body that throws is a programming error: the process ends at once, saying which
// command, and no call is left hanging. A poisoned lock is how a body throws.
void poison(commands::AppState& s) {
  try {
    // The guard must still be alive when the throw below unwinds, as that is what poisons the
    // lock. The exception is swallowed here, so only the poison is left for the next body that
    // takes the lock.
    auto data = s.data.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(Dispatch, AThrowingShortBodyEndsTheProcess) {
  // In this style the child process starts the test program anew and runs this test up to the
  // statement, instead of going on from a bare fork, which copies only the calling thread of a
  // program that has several.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        poison(*state);
        call("flags_list");
      },
      "command flags_list ended with an exception");
}

TEST_F(Dispatch, AThrowingWaitingBodyEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        poison(*state);
        call("server_delete", R"({"id":"x"})");
      },
      "command server_delete ended with an exception");
}

TEST_F(Dispatch, TheLogTailIsAJsonStringFromTheDataDirectory) {
  // The state is already built when the variable changes, so the log directory must be worked out
  // at the time of the call. The scope ends with the test body, before the fixture is torn down.
  testing_support::EnvScope data_home("XDG_DATA_HOME", dir.path().string());
  EXPECT_EQ(answer("diagnostics_log_tail"), ok(R"("")"));  // no log directory yet
  const auto logs = dir / "vir.erarurud.eza" / "logs";
  std::filesystem::create_directories(logs);
  // The text mixes line endings on purpose: the carriage return, the blank line and the final
  // newline must all be gone from the answer, which leaves two lines joined by one newline, with
  // the inner quotes escaped as JSON.
  testing_support::write_text(logs / "mcp-zarvo.2025-06-01.log", "first\r\n\nsecond \"quoted\"\n");
  EXPECT_EQ(answer("diagnostics_log_tail"), ok(R"("first\nsecond \"quoted\"")"));
}

}  // namespace
