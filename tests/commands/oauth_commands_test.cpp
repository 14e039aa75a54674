// The dialog's browser sign-in through the commands, then saving, testing and connecting
// an OAuth server with its credentials, against tests/fixtures/oauth_server.mjs. The
// recording app handle plays the browser by following the authorization redirect.

#include "commands/oauth_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "support/browser.hpp"
#include "commands/flow_creds.hpp"
#include "commands/server_config.hpp"
#include "commands/server_connection.hpp"
#include "fixture.hpp"
#include "recorders.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/node_server.hpp"

namespace {

using namespace commands;
using namespace std::chrono_literals;
using jsonio::ordered_json;
using testing_support::NodeServer;
using testing_support::visit;
using Env = std::map<std::string, std::string>;

// Fixture for the OAuth commands. app records the addresses the commands ask it to open and the
// events they send, and a test continues the sign-in by visiting the recorded address. A sign-in
// passes through three stages here: oauth_start issues a flow id, poll() turns to true once the
// browser has come back, and add_oauth_server() saves a server that takes the flow's credentials.
class OAuthCommands : public ::testing::Test, protected testing_support::StateFixture {
 protected:
  ~OAuthCommands() override {
    for (const auto& id : rt.block_on(state.mcp.connected_ids())) rt.block_on(state.mcp.disconnect(id));
  }

  // A finished sign-in's flow id.
  std::string sign_in(const NodeServer& server) {
    // Runs a sign-in to its end: start, follow the redirects with visit, then wait up to about 10
    // s for the poll to turn true. The id is returned even if that never happens, so a stuck
    // sign-in shows up where the id is used.
    auto started = rt.block_on(oauth_start(app, state, server.url()));
    if (!started) throw std::runtime_error(started.error());
    const std::string flow_id = (*started)["flowId"];
    EXPECT_EQ(app.opened().back(), (*started)["authUrl"].get<std::string>());
    visit(rt, app.opened().back());
    for (int i = 0; i < 1000 && poll(flow_id) != "true"; ++i) std::this_thread::sleep_for(10ms);
    return flow_id;
  }
  // The poll's reply as JSON text, or "error: {text}".
  std::string poll(const std::string& flow_id) {
    // null covers a flow still under way as well as one that is unknown, taken or cancelled, so a
    // test has to know which it expects. An error reply uses the flow up: the next poll answers
    // null.
    auto r = rt.block_on(oauth_poll(state, flow_id));
    return r ? r->dump() : "error: " + r.error();
  }
  store::ServerConfig add_oauth_server(const NodeServer& server, const std::string& flow_id,
                                       std::map<std::string, std::string> headers = {}) {
    // The flow id is all that links the new server to its credentials; saving takes them out of
    // the flow, so one sign-in serves one save.
    secrets::SecretsInput s;
    s.oauth_flow_id = flow_id;
    s.headers = std::move(headers);
    store::TransportConfig t{store::TransportConfig::Http{server.url(), store::AuthKind::OAuth, {}, {}}};
    auto r = rt.block_on(server_add_inner(state, "oauth", std::move(t), std::move(s)));
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  std::optional<secrets::SecretBundle> stored(const std::string& id) {
    auto r = state.secrets.lock()->get(id);
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }
  std::vector<std::string> grants_of(const NodeServer& server) {
    std::vector<std::string> out;
    for (const auto& g : grants(server)) out.push_back(g.is_string() ? g.get<std::string>() : "");
    return out;
  }
  // Until the token endpoint has received `count` grants (it logs them on arrival).
  void wait_for_grants(const NodeServer& server, std::size_t count) {
    // Counting arrivals lets a test act while a refresh is unanswered: the log already shows the
    // request when the fixture delays or holds its reply.
    for (int i = 0; i < 500 && grants_of(server).size() < count; ++i) std::this_thread::sleep_for(10ms);
    // An ASSERT in a helper leaves only the helper; the test itself runs on after a shortfall.
    ASSERT_GE(grants_of(server).size(), count);
  }
  std::future<CommandResult<void>> background_connect(const std::string& id) {
    return testing_support::in_background(rt, server_connect(app, state, id));
  }
  nlohmann::json grants(const NodeServer& server) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : nlohmann::json::parse(visit(rt, server.url("/log")).body))
      if (e["path"] == "/token") out.push_back(e["body"]["grant_type"]);
    return out;
  }

  testing_support::RecordingApp app;
};

TEST_F(OAuthCommands, SignInSaveAndConnectWithRefreshedCredentials) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto started = rt.block_on(oauth_start(app, state, server.url()));
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string flow_id = (*started)["flowId"];
  EXPECT_EQ(started->dump(), R"({"flowId":")" + flow_id + R"(","authUrl":")" + app.opened().at(0) + "\"}");
  EXPECT_EQ(poll(flow_id), "null");  // the browser has not come back yet

  visit(rt, app.opened().at(0));
  std::string polled = poll(flow_id);
  // Loops only while the reply is null, so an error ends the wait at once and shows in the check
  // below.
  for (int i = 0; i < 1000 && polled == "null"; ++i, polled = poll(flow_id)) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(polled, "true");
  EXPECT_EQ(poll(flow_id), "true");  // stays until taken

  auto srv = add_oauth_server(server, flow_id);
  EXPECT_EQ(poll(flow_id), "null");  // taken by the save
  auto saved = stored(srv.id);
  ASSERT_TRUE(saved && saved->oauth);
  const std::string first_access = saved->oauth->token_response["access_token"];

  ASSERT_TRUE(rt.block_on(server_connect(app, state, srv.id)).ok());
  // Connecting refreshes even though the sign-in has only just finished, which gives the second
  // grant.
  EXPECT_EQ(grants(server), (nlohmann::json{"authorization_code", "refresh_token"}));
  auto refreshed = stored(srv.id);
  ASSERT_TRUE(refreshed && refreshed->oauth);
  EXPECT_NE(refreshed->oauth->token_response["access_token"], first_access);  // written back before connecting
  EXPECT_EQ(rt.block_on(state.mcp.transport_label(srv.id)), std::optional<std::string>("http"));
  auto peer = rt.block_on(state.mcp.peer(srv.id));
  auto echoed = rt.block_on(peer->call_tool({{"name", "echo"}, {"arguments", {{"text", "hi"}}}}));
  ASSERT_TRUE(echoed.ok()) << echoed.error().display();
}

TEST_F(OAuthCommands, AFailedSignInIsReportedByOnePoll) {
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_AUTHORIZE_ERROR", "access_denied"}});
  auto started = rt.block_on(oauth_start(app, state, server.url()));
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string flow_id = (*started)["flowId"];
  auto page = visit(rt, app.opened().at(0));
  // visit follows the redirect back to the page that ends the sign-in, which answers 400 when
  // authorization was refused.
  EXPECT_EQ(page.status, 400u);
  std::string polled = poll(flow_id);
  for (int i = 0; i < 1000 && polled == "null"; ++i, polled = poll(flow_id)) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(polled, "error: authorization was denied in the browser (User cancelled)");
  EXPECT_EQ(poll(flow_id), "null");
  EXPECT_EQ(poll("never-issued"), "null");
  rt.block_on(oauth_cancel(state, "never-issued"));
}

TEST_F(OAuthCommands, StartRefusesANonOAuthServerAndSurvivesAMissingBrowser) {
  NodeServer plain(rt.executor(), "http_sdk.mjs");
  auto refused = rt.block_on(oauth_start(app, state, plain.url()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("authorization setup failed (discovery/registration): ", 0), 0u) << refused.error();
  EXPECT_TRUE(app.opened().empty());

  NodeServer server(rt.executor(), "oauth_server.mjs");
  testing_support::LogCapture logs;
  app.open_failure = "no browser here";
  auto started = rt.block_on(oauth_start(app, state, server.url()));
  // A browser that will not open is no failure of the start: the reply still carries the address,
  // and the flow stays open until it is cancelled below.
  ASSERT_TRUE(started.ok()) << started.error();
  bool warned = false;
  for (const auto& e : logs.events())
    if (e.message == "could not open the browser for authorization") warned = true;
  EXPECT_TRUE(warned);

  // Cancelled while the page is open: the redirect then finds the port closed.
  const std::string flow_id = (*started)["flowId"];
  rt.block_on(oauth_cancel(state, flow_id));
  EXPECT_EQ(poll(flow_id), "null");
  EXPECT_THROW(visit(rt, app.opened().back()), std::runtime_error);
}

TEST_F(OAuthCommands, ATestUsesTheSignInWithoutTakingIt) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  const std::string flow_id = sign_in(server);
  secrets::SecretsInput s;
  s.oauth_flow_id = flow_id;
  // With AuthKind::OAuth the bearer token has no say; the test connects with the sign-in's
  // credentials.
  s.bearer_token = "ignored";
  store::TransportConfig t{store::TransportConfig::Http{server.url(), store::AuthKind::OAuth, {}, {}}};
  auto tested = rt.block_on(server_test(state, t, s, std::nullopt));
  ASSERT_TRUE(tested.ok()) << tested.error();
  EXPECT_EQ(*tested, "http");
  EXPECT_EQ(poll(flow_id), "true");  // still there for the save
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
  EXPECT_EQ(grants(server), nlohmann::json{"authorization_code"});  // fresh credentials: no refresh

  struct Case {
    std::optional<std::string> flow_id, server_id;
    std::string error;
  };
  // A flow id that is given but names no finished sign-in is an error of its own, with no fallback
  // to stored credentials. Without one, the credentials stored for the server id count, and both a
  // missing id and an unknown server end in kNotAuthorizedYet.
  const std::vector<Case> cases = {
      {"", std::nullopt, kSignInNotCompleted},
      {"unknown", std::nullopt, kSignInNotCompleted},
      {std::nullopt, std::nullopt, kNotAuthorizedYet},
      {std::nullopt, "no-such-server", kNotAuthorizedYet},
  };
  for (const auto& c : cases) {
    secrets::SecretsInput in;
    in.oauth_flow_id = c.flow_id;
    auto r = rt.block_on(server_test(state, t, in, c.server_id));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }

  // By server id: the stored credentials are refreshed and written back.
  auto srv = add_oauth_server(server, flow_id);
  const auto before = stored(srv.id)->oauth->token_response["access_token"];
  // No flow id this time, so the test falls back to what is stored for srv.id.
  secrets::SecretsInput none;
  auto by_id = rt.block_on(server_test(state, t, none, srv.id));
  ASSERT_TRUE(by_id.ok()) << by_id.error();
  EXPECT_NE(stored(srv.id)->oauth->token_response["access_token"], before);
}

TEST_F(OAuthCommands, ConnectWithoutCredentialsOrWithARefusedRefresh) {
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_REFRESH", "refuse"}});
  const std::string flow_id = sign_in(server);
  auto srv = add_oauth_server(server, flow_id, {{"X-Extra", "kept"}});
  testing_support::LogCapture logs;
  // The refresh is refused: logged, and the stored credentials connect as they are.
  ASSERT_TRUE(rt.block_on(server_connect(app, state, srv.id)).ok());
  bool warned = false;
  for (const auto& e : logs.events())
    if (e.message == "oauth token refresh failed (continuing)") warned = true;
  EXPECT_TRUE(warned);
  EXPECT_EQ(stored(srv.id)->headers, (std::map<std::string, std::string>{{"X-Extra", "kept"}}));

  secrets::SecretsInput none;
  store::TransportConfig t{store::TransportConfig::Http{server.url(), store::AuthKind::OAuth, {}, {}}};
  // An OAuth server may be saved without a sign-in; the lack shows when it connects.
  auto bare = rt.block_on(server_add_inner(state, "bare", t, none));
  ASSERT_TRUE(bare.ok());
  auto r = rt.block_on(server_connect(app, state, bare->id));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNotAuthorizedYet);
}

TEST_F(OAuthCommands, AVaultThatCannotBeWrittenStopsTheConnect) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  const std::string flow_id = sign_in(server);
  auto srv = add_oauth_server(server, flow_id);
  // Broken after the save, so that the first write to fail is the one that stores the refreshed
  // tokens.
  break_vault();
  auto r = rt.block_on(server_connect(app, state, srv.id));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to store refreshed credentials: ", 0), 0u) << r.error();
  // The connect stops at the failed write and leaves no connection, rather than going on with
  // tokens the vault does not hold.
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
}

TEST_F(OAuthCommands, ARefreshWritesBackOnlyTheCredentialsOfAServerStillThere) {
  // The late replies leave a gap between the refresh's arrival in the log and its answer, in which
  // the test edits or deletes the server.
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_TOKEN_DELAY_MS", "700"}});
  auto srv = add_oauth_server(server, sign_in(server), {{"X-Old", "1"}});

  // An edit of the server's secrets lands while its refresh is under way.
  auto connecting = background_connect(srv.id);
  wait_for_grants(server, 2);  // the code, then the refresh the fixture answers late
  // Starts from the stored bundle, so the edit changes the headers and carries the old tokens
  // along. The checks below then need both changes to survive: the connect may put only its new
  // tokens into whatever bundle is stored by then.
  secrets::SecretBundle edited = *stored(srv.id);
  edited.headers = {{"X-New", "2"}};
  ASSERT_TRUE(state.secrets.lock()->set(srv.id, edited).ok());
  ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(connecting.get().ok());
  auto after = stored(srv.id);
  EXPECT_EQ(after->headers, edited.headers);  // the edit survives
  EXPECT_NE(after->oauth->token_response["access_token"], edited.oauth->token_response["access_token"]);
  // Disconnected so that the next connect starts over and sends its own refresh, the third grant.
  rt.block_on(state.mcp.disconnect(srv.id));

  // A server deleted while its refresh is under way gets no secrets back.
  auto again = background_connect(srv.id);
  wait_for_grants(server, 3);
  ASSERT_TRUE(rt.block_on(server_delete_inner(state, srv.id)).ok());
  ASSERT_EQ(again.wait_for(20s), std::future_status::ready);
  auto r = again.get();
  ASSERT_FALSE(r.ok());
  // A write-back that did not check for the server would create its entry anew here.
  EXPECT_FALSE(stored(srv.id).has_value());
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());

  // An edit that saves a new sign-in while the refresh of the old one is under way, for
  // a connect and for a test by server id: the old account's refreshed tokens do not
  // replace the new ones, and nothing goes on with them.
  using Start = std::function<std::future<std::string>(const store::ServerConfig&)>;
  // Both ways of using stored credentials go through the same steps below; each start answers ok
  // or the error text, so their different result types compare alike.
  const std::vector<std::pair<std::string, Start>> starts = {
      {"connect",
       [&](const store::ServerConfig& s) {
         // The lambda captures nothing and gets all it needs as parameters. Captures live in the
         // lambda object, which is gone when this start returns, while parameters are kept in the
         // coroutine's own frame until it ends. The id is taken by value for the same reason; a
         // and st refer to fixture members, which outlive the run.
         auto connect = [](AppHandle& a, AppState& st, std::string id) -> boost::asio::awaitable<std::string> {
           auto done = co_await server_connect(a, st, std::move(id));
           co_return done ? std::string("ok") : done.error();
         };
         return testing_support::in_background(rt, connect(app, state, s.id));
       }},
      {"test",
       [&](const store::ServerConfig& s) {
         auto test = [](AppState& st, store::TransportConfig t, std::string id) -> boost::asio::awaitable<std::string> {
           secrets::SecretsInput none;
           auto done = co_await server_test(st, std::move(t), std::move(none), std::move(id));
           co_return done ? std::string("ok") : done.error();
         };
         return testing_support::in_background(rt, test(state, s.transport, s.id));
       }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    // Each round gets its own fixture, which holds refresh requests until /release-refreshes is
    // visited, so the edit lands in between for certain rather than by timing.
    NodeServer held(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_REFRESH_HOLD", "1"}});
    auto renewed = add_oauth_server(held, sign_in(held));
    // Done before the start, as its own code grant would otherwise mix with the refresh in the
    // count.
    const std::string second = sign_in(held);  // finished, not saved yet
    auto pending = start(renewed);
    wait_for_grants(held, 3);  // both codes, then the refresh the fixture holds
    secrets::SecretsInput fresh;
    fresh.oauth_flow_id = second;
    ASSERT_TRUE(rt.block_on(server_update(app, state, renewed, fresh)).ok());
    // Read before the release, as the reference for what must still be stored after the old
    // refresh is answered.
    const auto signed_in = stored(renewed.id)->oauth;
    ASSERT_TRUE(signed_in);
    // Only now may the old refresh be answered; released before the update, it could be written
    // back as usual and the case would not arise.
    visit(rt, held.url("/release-refreshes"));
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), mcp::kConnectVoided);
    EXPECT_EQ(grants_of(held), (std::vector<std::string>{"authorization_code", "authorization_code", "refresh_token"}));
    // The new sign-in survives whole.
    const auto kept = stored(renewed.id)->oauth;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->token_response["access_token"], signed_in->token_response["access_token"]);
    EXPECT_TRUE(*kept == *signed_in);
    EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
    const ordered_json last = {{"id", renewed.id}, {"status", "disconnected"}};
    EXPECT_EQ(app.sent().back(), "server-status " + last.dump());  // the edit's event is the last
  }
}

// Runs the real browser (headless Chromium through playwright-core) on `address` and
// returns what it printed: the page it ended on and that page's text.
nlohmann::json run_browser(const std::string& address) {
  // The single quotes keep characters such as & in the address from the shell; they work as long
  // as no part contains a single quote itself. stderr is joined to stdout so that a failure's
  // message ends up in the exception, which also means a successful run must print nothing but the
  // JSON.
  const std::string command = "'" + testing_support::node_binary() + "' '" +
                              testing_support::fixture_script("browser.mjs") + "' '" + address + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("popen failed");
  std::string text;
  char buf[4096];
  // Reads to the end before pclose, which waits for the child; n bounds each append, as fread does
  // not end the buffer with a zero.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  if (::pclose(out) != 0) throw std::runtime_error("browser failed: " + text);
  return nlohmann::json::parse(text);
}

TEST_F(OAuthCommands, ARealBrowserApprovesTheSignIn) {
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_CONSENT_PAGE", "1"}});
  auto started = rt.block_on(oauth_start(app, state, server.url()));
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string flow_id = (*started)["flowId"];
  auto seen = run_browser(app.opened().at(0));
  EXPECT_EQ(seen["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(seen["text"], "Authorized \xE2\x80\x94 you can return to MCP Zarvo.\n\nThis window can be closed.");
  std::string polled = poll(flow_id);
  for (int i = 0; i < 1000 && polled == "null"; ++i, polled = poll(flow_id)) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(polled, "true");
}

}  // namespace
