/*
 * Runs connect, disconnect and connection tests against real child processes and local HTTP
 * servers. A connect moves a saved server through "connecting" to "connected" or "error", and on
 * success puts its id in the auto-restore list. Each test checks the events sent, the manager's
 * live sessions and that list, in memory and in the file. The handshake tests hold a connect
 * halfway, run another command to its end and then let the connect go on, to show that the later
 * command decides the outcome. The tables at the start need no state and check plain text
 * mappings.
 */
#include "commands/server_connection.hpp"

#include <gtest/gtest.h>

#include "commands/server_config.hpp"
#include "commands/server_status.hpp"
#include "fixture.hpp"
#include "mcp/program_path.hpp"
#include "recorders.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"
#include "support/held_handshake.hpp"
#include "support/node_server.hpp"
#include "support/process.hpp"
#include "support/refusing_port.hpp"
#include "telemetry/posthog.hpp"
#include "telemetry/switches.hpp"

namespace {

using namespace commands;
using namespace std::chrono_literals;
using secrets::SecretsInput;
using testing_support::fixture_script;
using testing_support::in_background;
using testing_support::StateFixture;

TEST(MapConnectError, Table) {
  // The escapes are the UTF-8 bytes of a long dash. A mapped message is one of these three texts
  // followed by the whole original error.
  const std::string auth = "Authentication required \xE2\x80\x94 the server rejected the credentials.\n\ndetails: ";
  const std::string reach = "Could not reach the server \xE2\x80\x94 check the URL.\n\ndetails: ";
  const std::string missing =
      "Command not found \xE2\x80\x94 check the command name (it must be on your PATH).\n\ndetails: ";
  // An empty mapped text means the error is passed on unchanged. The rows also fix which rule
  // wins: a 401 beats a timeout named in the same text, while a timeout beats "Connection
  // refused". Numbers must match as a whole, so 4011 and 401a are not 401, and os error 22 is not
  // os error 2.
  struct Case {
    std::string error;
    std::string mapped;
  } cases[] = {
      {"transport: Auth required: HTTP status 401 Unauthorized", auth},
      {"transport: HTTP status 401 Unauthorized", auth},
      {"transport: HTTP status 401 and initialize timed out after 15s", auth},
      {"transport: error trying to connect: tcp connect error: Connection refused (os error 111)", reach},
      {"transport: error trying to connect: dns error: Name or service not known", reach},
      {"transport: initialize timed out after 15s", ""},
      {"transport: timed out; Connection refused", ""},
      {"transport: spawn failed: No such file or directory (os error 2)", missing},
      {"", ""},
      // Digits that only look like the statuses and errors the rules mean.
      {"transport: HTTP status 500 Internal Server Error: see /errors/4011", ""},
      {"transport: session 401a expired", ""},
      {"transport: Invalid argument (os error 22)", ""},
      {"transport: error trying to connect: tcp connect error: Connection refused (os error 111) to port 4011", reach},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_connect_error(c.error), c.mapped.empty() ? c.error : c.mapped + c.error) << c.error;
}

TEST(ServerStatusEvent, KeysInOrderAndTransportOnlyWhenGiven) {
  EXPECT_EQ(to_json(ServerStatusEvent{"a", "connected", "stdio"}).dump(),
            R"({"id":"a","status":"connected","transport":"stdio"})");
  // Without a transport the key is left out altogether, not written as null.
  EXPECT_EQ(to_json(ServerStatusEvent{"a", "error", std::nullopt}).dump(), R"({"id":"a","status":"error"})");
}

// Extends the state fixture with a channel for the manager's own events, kept apart from those the
// commands send through the app.
class ServerConnection : public ::testing::Test, protected StateFixture {
 protected:
  ServerConnection() {
    auto [tx, rx] = rt::unbounded_channel<mcp::McpEvent>();
    // The sending end goes to the manager and the receiving end stays in the fixture, so a test
    // can check that the manager stayed silent.
    state.mcp.set_event_sink(std::move(tx));
    manager_events = std::move(rx);
  }
  // By now the test body's locals are gone, and a delivery callback may refer to them, so
  // analytics is switched off and the callback dropped before anything else runs. The sessions a
  // test left open are then closed while the base fixture's runtime and state still exist.
  ~ServerConnection() override {
    telemetry::ANALYTICS_ENABLED = false;
    telemetry::posthog::set_delivery(nullptr);
    for (const auto& id : rt.block_on(state.mcp.connected_ids())) rt.block_on(state.mcp.disconnect(id));
  }

  // The variables go in as secrets, not as part of the transport, so an update with other secrets
  // can replace them later. The transport's own list of variable names stays empty.
  store::ServerConfig add_stdio(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                                std::string command = "node") {
    SecretsInput s;
    s.env = std::move(env);
    store::TransportConfig t{store::TransportConfig::Stdio{std::move(command), std::move(args), {}}};
    auto r = rt.block_on(server_add_inner(state, "srv", std::move(t), std::move(s)));
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  CommandResult<void> connect(const std::string& id) { return rt.block_on(server_connect(app, state, id)); }
  // Builds the text as the recording app stores it: the event name, a space, then the JSON. For
  // example, status("a", "error") gives server-status {"id":"a","status":"error"}, and the
  // transport key is added only when one is passed.
  std::string status(const std::string& id, const std::string& s, const std::string& transport = "") {
    return R"(server-status {"id":")" + id + R"(","status":")" + s + "\"" +
           (transport.empty() ? "" : R"(,"transport":")" + transport + "\"") + "}";
  }
  std::vector<std::string> auto_list() { return state.data.lock()->auto_restore.auto_connect_servers; }
  // The events sent about one server, in order.
  std::vector<std::string> sent_for(const std::string& id) {
    std::vector<std::string> out;
    for (auto& e : app.sent())
      if (e.find(R"("id":")" + id + "\"") != std::string::npos) out.push_back(e);
    return out;
  }

  testing_support::RecordingApp app;
  rt::Receiver<mcp::McpEvent> manager_events;
};

TEST_F(ServerConnection, ConnectingAStdioServerReportsAndRemembersIt) {
  // Filled by the delivery callback and read by the test, hence the mutex around both uses.
  std::vector<nlohmann::json> delivered;
  std::mutex m;
  telemetry::posthog::set_distinct_id("install-1");
  telemetry::posthog::set_delivery([&](nlohmann::json body) {
    std::lock_guard g(m);
    delivered.push_back(std::move(body));
  });
  // On before the server is added, so the single delivery expected below also shows that the
  // addition reported nothing.
  telemetry::ANALYTICS_ENABLED = true;

  auto srv = add_stdio({fixture_script("echo.mjs")});
  // Set in memory only, so the file still has an empty list. That is what the callback below
  // should read if "connected" really goes out before the save. It also puts the id in the list
  // beforehand, to show that connecting does not add it again.
  state.data.lock()->auto_restore.auto_connect_servers = {srv.id};
  // "connected" goes out before the server is remembered (and that save waited for).
  std::optional<std::vector<std::string>> saved_when_connected;
  app.on_emit = [&](std::string_view, const jsonio::ordered_json& payload) {
    if (payload.value("status", "") == "connected") saved_when_connected = reloaded().auto_restore.auto_connect_servers;
  };
  ASSERT_TRUE(connect(srv.id).ok());
  EXPECT_EQ(app.sent(), (std::vector<std::string>{status(srv.id, "connecting"), status(srv.id, "connected", "stdio")}));
  // An empty list inside the optional, not an empty optional: the callback did run, and it found
  // nothing saved yet.
  EXPECT_EQ(saved_when_connected, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(reloaded().auto_restore.auto_connect_servers, (std::vector<std::string>{srv.id}));  // not twice
  EXPECT_EQ(rt.block_on(state.mcp.transport_label(srv.id)), std::optional<std::string>("stdio"));
  std::lock_guard g(m);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["event"], "server_connected");
  EXPECT_EQ(delivered[0]["distinct_id"], "install-1");
  EXPECT_EQ(delivered[0]["properties"],
            (nlohmann::json{{"transport", "stdio"}, {"$lib", "mcp-zarvo"}, {"$lib_version", "1.0.2"}}));
}

TEST_F(ServerConnection, FailuresReportErrorAndConnectNothing) {
  // An unknown id is refused before the first event, so not even "connecting" is sent.
  auto r = connect("nope");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnknownServer);
  EXPECT_TRUE(app.sent().empty());

  auto missing = add_stdio({}, {}, "zarvo-no-such-program");
  r = connect(missing.id);
  ASSERT_FALSE(r.ok());
  // The manager's own message passes through unmapped, because it already names the program that
  // was not found.
  EXPECT_EQ(r.error(), "transport: " + mcp::program_not_found_message("zarvo-no-such-program"));
  EXPECT_EQ(app.sent(), (std::vector<std::string>{status(missing.id, "connecting"), status(missing.id, "error")}));

  // Bearer auth with no token stored: the manager is never asked.
  store::TransportConfig bearer{store::TransportConfig::Http{"http://127.0.0.1:1/mcp", store::AuthKind::Bearer, {}, {}}};
  auto b = rt.block_on(server_add_inner(state, "b", bearer, {}));
  ASSERT_TRUE(b.ok());
  r = connect(b->id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kBearerNotStored);
  // Missing credentials still end in an "error" event, so the page is not left showing
  // "connecting".
  EXPECT_EQ(app.sent().back(), status(b->id, "error"));
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
  EXPECT_TRUE(auto_list().empty());
}

// A disconnect, an edit or a delete made while a connect is in its handshake wins: the
// connect's session (and its child) goes, auto-restore is not given the id back, and the
// last status event is the later action's.
TEST_F(ServerConnection, AnActionDuringTheHandshakeWins) {
  // The expected error depends on what is left afterwards: with the server still saved, the
  // connect is reported as voided, but after a delete its id is simply unknown.
  struct Case {
    std::string name;
    std::function<void(const store::ServerConfig&)> act;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"disconnect", [&](const store::ServerConfig& s) { rt.block_on(server_disconnect(app, state, s.id)); },
       mcp::kConnectVoided},
      {"update",
       [&](const store::ServerConfig& s) {
         store::ServerConfig edited = s;
         edited.transport = {store::TransportConfig::Stdio{"node", {fixture_script("env_dump.mjs")}, {}}};
         ASSERT_TRUE(rt.block_on(server_update(app, state, edited, {})).ok());
       },
       mcp::kConnectVoided},
      {"delete", [&](const store::ServerConfig& s) { ASSERT_TRUE(rt.block_on(server_delete(app, state, s.id)).ok()); },
       kUnknownServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own pid file, so one case cannot pick up the child of another.
    testing_support::HeldHandshake held(dir / (c.name + ".pid"));
    auto srv = add_stdio({fixture_script("held_handshake.mjs")}, held.env());
    // Has to run in the background: its handshake does not finish until this thread releases it.
    auto connecting = in_background(rt, server_connect(app, state, srv.id));
    // Taken while the child is alive and held, so that gone() can later tell that this very
    // process has ended.
    const testing_support::SeenProcess child(held.wait_held());
    ASSERT_TRUE(child.seen());
    // Runs to its end while the handshake is still held. Releasing first could let the connect
    // finish before the action, and the test would then prove nothing.
    c.act(srv);
    held.release();
    ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
    auto result = connecting.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
    // The connect waited for its own session to end: the child is reaped already.
    EXPECT_TRUE(child.gone());
    EXPECT_TRUE(auto_list().empty());
    EXPECT_TRUE(reloaded().auto_restore.auto_connect_servers.empty());
    // Two events in all: the voided connect adds neither "connected" nor "error" after the later
    // action's "disconnected".
    EXPECT_EQ(sent_for(srv.id),
              (std::vector<std::string>{status(srv.id, "connecting"), status(srv.id, "disconnected")}));
  }
}

// After an edit during the handshake the next connect runs the new definition, with the
// new secrets: the old child's marker variable is gone with them.
TEST_F(ServerConnection, AfterAnEditDuringTheHandshakeTheNewDefinitionConnects) {
  testing_support::HeldHandshake held(dir / "held.pid");
  auto srv = add_stdio({fixture_script("held_handshake.mjs")}, held.env());
  auto connecting = in_background(rt, server_connect(app, state, srv.id));
  // Waits until the old child has reached the held point, so the edit below falls inside the
  // handshake.
  ASSERT_NE(held.wait_held(), 0);
  store::ServerConfig edited = srv;
  edited.transport = {store::TransportConfig::Stdio{"node", {fixture_script("env_dump.mjs")}, {}}};
  SecretsInput fresh;
  // Replaces the whole set of variables, including those the held fixture needed.
  fresh.env = {{"FIXTURE_EDITED", "yes"}};
  ASSERT_TRUE(rt.block_on(server_update(app, state, edited, fresh)).ok());
  held.release();
  ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
  // The first connect must not carry on with the definition it started from, even though the
  // server still exists under the same id.
  EXPECT_EQ(connecting.get().error(), mcp::kConnectVoided);

  ASSERT_TRUE(connect(srv.id).ok());
  // Asks the running child itself what it was started with, which is stronger proof than reading
  // the saved record.
  auto peer = rt.block_on(state.mcp.peer(srv.id));
  ASSERT_TRUE(peer.ok());
  nlohmann::json params = {{"name", "env"}, {"arguments", nlohmann::json::object()}};
  auto seen = rt.block_on(peer->call_tool(std::move(params)));
  ASSERT_TRUE(seen.ok()) << seen.error().display();
  // The tool returns its variables as JSON inside a text item, so the text has to be parsed a
  // second time.
  auto env = nlohmann::json::parse((*seen)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(env["FIXTURE_EDITED"], "yes");
  EXPECT_FALSE(env.contains("FIXTURE_HELD_MARKER"));
  EXPECT_EQ(auto_list(), std::vector<std::string>{srv.id});
}

TEST_F(ServerConnection, DisconnectAlwaysReportsAndForgetsTheServer) {
  auto srv = add_stdio({fixture_script("echo.mjs")});
  ASSERT_TRUE(connect(srv.id).ok());
  rt.block_on(server_disconnect(app, state, srv.id));
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
  // A disconnect made by the user also takes the id off the saved list, so the server is not
  // reconnected on restore.
  EXPECT_TRUE(reloaded().auto_restore.auto_connect_servers.empty());

  // An id that has neither a saved server nor a session: the event is still sent and the id still
  // removed, while "other" stays.
  state.data.lock()->auto_restore.auto_connect_servers = {"never-connected", "other"};
  rt.block_on(server_disconnect(app, state, "never-connected"));
  EXPECT_EQ(app.sent().back(), status("never-connected", "disconnected"));
  EXPECT_EQ(reloaded().auto_restore.auto_connect_servers, (std::vector<std::string>{"other"}));
}

TEST_F(ServerConnection, ATestConnectsOnceAndLeavesNothingBehind) {
  store::TransportConfig echo{store::TransportConfig::Stdio{"node", {fixture_script("echo.mjs")}, {}}};
  // The transport is passed in directly, so no saved server is needed. The result is the label of
  // the transport that connected.
  auto label = rt.block_on(server_test(state, echo, {}, std::nullopt));
  ASSERT_TRUE(label.ok()) << label.error();
  EXPECT_EQ(*label, "stdio");

  store::TransportConfig missing{store::TransportConfig::Stdio{"zarvo-no-such-program", {}, {}}};
  auto failed = rt.block_on(server_test(state, missing, {}, std::nullopt));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("was not found"), std::string::npos);

  store::TransportConfig bearer{store::TransportConfig::Http{"http://127.0.0.1:1/mcp", store::AuthKind::Bearer, {}, {}}};
  failed = rt.block_on(server_test(state, bearer, {}, std::nullopt));
  ASSERT_FALSE(failed.ok());
  // A different text from the one connect gives: here the token should have come with the call,
  // there from the vault.
  EXPECT_EQ(failed.error(), kBearerNotProvided);

  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
  EXPECT_TRUE(app.sent().empty());
  EXPECT_TRUE(auto_list().empty());
  // Not even the test connection's health task told the page anything.
  std::this_thread::sleep_for(100ms);
  // Nothing is queued, which covers the successful test connection too, although it had a live
  // session for a moment.
  EXPECT_FALSE(manager_events.try_recv().ok());
}

TEST_F(ServerConnection, HttpServersUseTheStoredTokenAndHeaders) {
  // The server is told which token to expect, so a connection succeeds only if the right one
  // arrives.
  testing_support::NodeServer server(rt.executor(), "http_sdk.mjs", {{"FIXTURE_BEARER", "s3cret"}});
  // Auth "none" with a token in the vault still sends it.
  SecretsInput s;
  s.bearer_token = "s3cret";
  s.headers = {{"X-Team", "blue"}};
  store::TransportConfig t{store::TransportConfig::Http{server.url(), store::AuthKind::None, {"X-Team"}, {}}};
  auto srv = rt.block_on(server_add_inner(state, "remote", t, s));
  ASSERT_TRUE(srv.ok());
  ASSERT_TRUE(connect(srv->id).ok());
  EXPECT_EQ(app.sent().back(), status(srv->id, "connected", "http"));

  auto peer = rt.block_on(state.mcp.peer(srv->id));
  nlohmann::json params = {{"name", "headers"}, {"arguments", nlohmann::json::object()}};
  auto seen = rt.block_on(peer->call_tool(std::move(params)));
  auto headers = nlohmann::json::parse((*seen)["content"][0]["text"].get<std::string>());
  // The tool returns the headers the server received, so this checks what was really sent over the
  // wire.
  EXPECT_EQ(headers["authorization"], "Bearer s3cret");
  // Node lowercases the names of incoming headers, so X-Team is looked up as x-team.
  EXPECT_EQ(headers["x-team"], "blue");

  // A test with a wrong token: the user reads the authentication sentence.
  SecretsInput wrong;
  wrong.bearer_token = "nope";
  store::TransportConfig bearer{store::TransportConfig::Http{server.url(), store::AuthKind::Bearer, {}, {}}};
  auto tested = rt.block_on(server_test(state, bearer, wrong, std::nullopt));
  ASSERT_FALSE(tested.ok());
  // Only the start is compared, because the server's own details follow the sentence.
  EXPECT_EQ(tested.error().rfind("Authentication required \xE2\x80\x94 the server rejected the credentials.", 0), 0u)
      << tested.error();
  wrong.bearer_token = "s3cret";
  tested = rt.block_on(server_test(state, bearer, wrong, std::nullopt));
  ASSERT_TRUE(tested.ok()) << tested.error();
  EXPECT_EQ(*tested, "http");
  // The saved server's session is still open and is the only one: neither test connection
  // disturbed it or stayed behind.
  EXPECT_EQ(rt.block_on(state.mcp.connected_ids()), (std::vector<std::string>{srv->id}));
}

TEST_F(ServerConnection, AnUnreachableHttpServerReadsAsSuch) {
  // Supplies a local address that turns connections away, so the failure is a refusal and not a
  // timeout, which would be left unmapped.
  testing_support::RefusingPort refusing;
  store::TransportConfig t{store::TransportConfig::Http{refusing.url("/mcp"), store::AuthKind::None, {}, {}}};
  auto srv = rt.block_on(server_add_inner(state, "down", t, {}));
  ASSERT_TRUE(srv.ok());
  auto r = connect(srv->id);
  ASSERT_FALSE(r.ok());
  // The full text, mapped sentence first and raw error after it, so the cause is still there for
  // someone reading the details.
  EXPECT_EQ(r.error(),
            "Could not reach the server \xE2\x80\x94 check the URL.\n\ndetails: transport: error trying to connect: "
            "tcp connect error: Connection refused (os error 111)");
  EXPECT_EQ(app.sent(), (std::vector<std::string>{status(srv->id, "connecting"), status(srv->id, "error")}));
  // A failed connect is not remembered, so it will not be tried again by auto-restore.
  EXPECT_TRUE(auto_list().empty());
}

TEST(TestIds, AreTheMarkerAndAFreshUuid) {
  auto a = new_test_id(), b = new_test_id();
  // The marker has 8 characters and the UUID 36, which makes 44.
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(a.rfind("__test__", 0), 0u);
  EXPECT_NE(a, b);
}

}  // namespace
