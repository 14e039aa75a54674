// Whole sign-ins against tests/fixtures/oauth_server.mjs: the listener, the registry's
// slots from start to outcome, the time limits (shortened), cancellation.

#include "oauth/flows.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <thread>

#include "support/browser.hpp"
#include "oauth/callback_request.hpp"
#include "rt/runtime.hpp"
#include "support/node_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::NodeServer;
using testing_support::visit;
using Env = std::map<std::string, std::string>;

// Each test starts a flow, plays the browser with `visit` where one is wanted, and follows the
// flow through its registry slot. The helpers poll, because the flow goes on in the background
// after the browser has its page.
class SignIn : public ::testing::Test {
 protected:
  rt::Result<oauth::StartedFlow, std::string> start(const std::string& url) {
    return rt.block_on(flows.start(url));
  }
  // "pending", "failed: {text}", "done" or "gone".
  std::string slot(const std::string& id) {
    auto s = rt.block_on(flows.peek(id));
    if (!s) return "gone";
    if (std::holds_alternative<oauth::FlowSlot::Pending>(s->state)) return "pending";
    if (auto* failed = std::get_if<oauth::FlowSlot::Failed>(&s->state)) return "failed: " + failed->message;
    return "done";
  }
  // The slot once it is no longer `from`, within 10 s.
  std::string slot_after(const std::string& id, const std::string& from) {
    // At most 1000 rounds of 10 ms. If the slot never changes, `from` itself is returned, so the
    // caller's comparison fails and shows the state it was stuck in.
    std::string s = slot(id);
    for (int i = 0; i < 1000 && s == from; ++i) {
      std::this_thread::sleep_for(10ms);
      s = slot(id);
    }
    return s;
  }
  // Call this only after slot() has said "done" and before the grace time is over: with any other
  // state std::get throws, and a slot that is gone has nothing to read.
  secrets::OAuthCreds creds(const std::string& id) {
    return std::get<oauth::FlowSlot::Done>(rt.block_on(flows.peek(id))->state).creds;
  }
  // The listener's port is chosen anew for each flow; the redirect address inside the
  // authorization URL is where a test can learn it.
  static unsigned port_of(const std::string& auth_url) {
    auto redirect = oauth::query_param(auth_url, "redirect_uri");
    auto u = http::Url::parse(*redirect);
    return u->port;
  }
  // Makes a real connection and drops it without a request, which a waiting listener has to put up
  // with.
  static bool port_open(unsigned port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    return !ec;
  }
  nlohmann::json log(const NodeServer& server) {
    return nlohmann::json::parse(visit(rt, server.url("/log")).body);
  }
  // The fixture's log entry of the first request to `path` for which `until` holds, within
  // 10 s; null when none came.
  nlohmann::json logged(const NodeServer& server, const std::string& path,
                        const std::function<bool(const nlohmann::json&)>& until = {}) {
    // The log is fetched anew in each round, since the entry may not be there yet, or may not
    // satisfy `until` yet. An empty `until` accepts the first entry with the path.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : log(server))
        if (e["path"] == path && (!until || until(e))) return e;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  rt::Runtime rt{4};
  oauth::OAuthFlows flows;
};

TEST_F(SignIn, TheBrowsersReturnBringsCredentialsThatStayForTheGraceTime) {
  // Long enough for the 10 ms polling to see "done" and read the credentials, short enough for the
  // entry to vanish within the 10 s that slot_after allows.
  flows.registry().settings.done_grace = 500ms;
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto started = start(server.url());
  ASSERT_TRUE(started.ok()) << started.error();
  // The slot exists as soon as start returns, before any browser has come.
  EXPECT_EQ(slot(started->flow_id), "pending");
  const unsigned port = port_of(started->auth_url);
  EXPECT_EQ(oauth::query_param(started->auth_url, "redirect_uri"),
            "http://127.0.0.1:" + std::to_string(port) + "/callback");

  auto page = visit(rt, started->auth_url);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, std::string(oauth::kSuccessPage));
  // The success page is sent before the code is exchanged, so the credentials have to be waited
  // for.
  ASSERT_EQ(slot_after(started->flow_id, "pending"), "done");
  auto c = creds(started->flow_id);
  EXPECT_FALSE(c.client_id.empty());
  EXPECT_TRUE(c.token_response.contains("access_token"));
  EXPECT_TRUE(c.token_response.contains("refresh_token"));
  EXPECT_EQ(c.token_response["fixture_issued"].is_number(), true);  // fields beyond the standard ones stay
  EXPECT_FALSE(port_open(port));  // closed before the exchange

  auto seen = log(server);
  for (const auto& e : seen)
    if (e["path"] == "/register") {
      EXPECT_EQ(e["body"]["client_name"], "MCP Zarvo");
    }
  EXPECT_EQ(slot_after(started->flow_id, "done"), "gone");  // after the grace time
}

TEST_F(SignIn, AFailedStartLeavesNothingBehind) {
  NodeServer plain(rt.executor(), "http_sdk.mjs");
  NodeServer no_registration(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_NO_REGISTRATION", "1"}});
  NodeServer no_s256(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_PKCE_METHODS", "plain"}});
  struct Case {
    std::string url, prefix;
  };
  // The first two addresses fail before any server is asked, the others during discovery or
  // registration. The prefixes differ right after "failed", so a failure reported under the wrong
  // phase does not match.
  const std::vector<Case> cases = {
      {"ftp://example.com/mcp", "authorization setup failed: "},
      {"not a url", "authorization setup failed: "},
      {plain.url(), "authorization setup failed (discovery/registration): "},
      {no_registration.url(), "authorization setup failed (discovery/registration): "},
      {no_s256.url(), "authorization setup failed (discovery/registration): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = start(c.url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().substr(0, c.prefix.size()), c.prefix) << r.error();
    // Some reason must follow the prefix.
    EXPECT_GT(r.error().size(), c.prefix.size());
  }
  // A failed start returns no flow id, so nobody could cancel a slot it left.
  EXPECT_TRUE(flows.registry().flows.empty());
}

TEST_F(SignIn, OutcomesThatEndASignInWithoutCredentials) {
  // Short enough to keep the waiting cases quick, long enough for a visit and a refused
  // exchange to finish first on a loaded machine.
  flows.registry().settings.browser_wait = 2s;
  // Only the stalled token endpoint runs into this limit; the case without a callback runs into
  // the one above.
  flows.registry().settings.exchange_limit = 2s;
  struct Case {
    const char* name;
    Env env;
    // Whether the authorization URL is visited. Without a visit, nothing reaches the listener and
    // the browser wait runs out.
    bool browse;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no callback", {}, false, "failed: authorization timed out \xE2\x80\x94 try again"},
      {"denied", {{"FIXTURE_AUTHORIZE_ERROR", "access_denied"}}, true,
       "failed: authorization was denied in the browser (User cancelled)"},
      {"refused code", {{"FIXTURE_TOKEN_ERROR", "invalid_grant"}}, true, "failed: token exchange failed: "},
      {"stalled token endpoint", {{"FIXTURE_TOKEN_STALL", "1"}}, true,
       "failed: token exchange timed out \xE2\x80\x94 try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeServer server(rt.executor(), "oauth_server.mjs", c.env);
    auto started = start(server.url());
    ASSERT_TRUE(started.ok()) << started.error();
    if (c.browse) visit(rt, started->auth_url);
    auto got = slot_after(started->flow_id, "pending");
    // Compared as a prefix, because the refused exchange adds its own details after "token
    // exchange failed: ".
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
  }
}

TEST_F(SignIn, CancellingStopsTheFlowAndClosesItsPortAtOnce) {
  flows.registry().settings.exchange_limit = 20s;
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto first = start(server.url());
  auto second = start(server.url());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->flow_id, second->flow_id);
  EXPECT_NE(first->auth_url, second->auth_url);
  const unsigned port = port_of(first->auth_url);
  // Each flow has a listener of its own, which is what allows one to be cancelled without the
  // other.
  EXPECT_NE(port, port_of(second->auth_url));
  // Shows that the port was open before, so that finding it closed after the cancel means
  // something.
  ASSERT_TRUE(port_open(port));

  rt.block_on(flows.cancel(first->flow_id));
  EXPECT_EQ(slot(first->flow_id), "gone");
  // Closed by the time the cancel returns.
  EXPECT_FALSE(port_open(port));
  rt.block_on(flows.cancel("never-made"));

  // The other sign-in is untouched and completes.
  visit(rt, second->auth_url);
  EXPECT_EQ(slot_after(second->flow_id, "pending"), "done");
}

TEST_F(SignIn, ACancelDuringTheExchangeLeavesNoEntry) {
  // Longer than the 10 s the helpers wait, so a request seen given up within that time was ended
  // by the cancel and not by this limit.
  flows.registry().settings.exchange_limit = 20s;
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_TOKEN_STALL", "1"}});
  auto started = start(server.url());
  ASSERT_TRUE(started.ok()) << started.error();
  visit(rt, started->auth_url);  // the success page: the exchange now hangs on the token endpoint
  // Waits until the exchange has really begun; a cancel before that would test the earlier phase
  // instead.
  ASSERT_FALSE(logged(server, "/token").is_null()) << "the token request never arrived";
  EXPECT_EQ(slot(started->flow_id), "pending");
  rt.block_on(flows.cancel(started->flow_id));
  EXPECT_EQ(slot(started->flow_id), "gone");
  // The exchange stops at once, long before its limit: the fixture sees the request given up.
  EXPECT_FALSE(logged(server, "/token", [](const nlohmann::json& e) { return e["aborted"] == true; }).is_null());
  // Looked at again now that the request has ended: the stopped exchange must not have written an
  // outcome back into the registry.
  EXPECT_EQ(slot(started->flow_id), "gone");
  EXPECT_TRUE(flows.registry().flows.empty());
}

TEST_F(SignIn, ATenantAtAPathThatNamesItsBareHostIsSignedInTo) {
  // The server's address has a path, while its metadata names only the host as issuer. The sign-in
  // has to accept that difference.
  NodeServer server(rt.executor(), "oauth_server.mjs",
                    Env{{"FIXTURE_ISSUER_PATH", "/tenant/x"}, {"FIXTURE_ISSUER_BARE", "1"}});
  auto started = start(server.url());
  ASSERT_TRUE(started.ok()) << started.error();
  visit(rt, started->auth_url);
  ASSERT_EQ(slot_after(started->flow_id, "pending"), "done");
  EXPECT_TRUE(creds(started->flow_id).token_response.contains("access_token"));
  // Shows that discovery asked at the address with the well-known part placed after the tenant's
  // path.
  EXPECT_FALSE(logged(server, "/tenant/x/.well-known/openid-configuration").is_null());
}

TEST_F(SignIn, ATokenEndpointInClearTextOverANetworkIsRefusedBeforeRegistering) {
  // The ".invalid" ending is reserved and never resolves, so no real host can be reached even if
  // the check failed.
  NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_TOKEN_ENDPOINT", "http://example.invalid/token"}});
  auto r = start(server.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "authorization setup failed (discovery/registration): the token endpoint is not an https address");
  // The endpoint is judged from the metadata alone, so a server that is turned down is not left
  // with a registered client.
  for (const auto& e : log(server)) EXPECT_NE(e["path"], "/register");
  EXPECT_TRUE(flows.registry().flows.empty());
}

TEST_F(SignIn, OnlyAWebAddressIsHandedToTheBrowser) {
  // The authorization endpoint comes from a remote server: the desktop would open a file
  // or start whatever application claims another scheme.
  for (const char* endpoint :
       {"file:///etc/passwd", "http://example.com/authorize", "http://127.example.com/authorize", "zarvo-test:open"}) {
    SCOPED_TRACE(endpoint);
    NodeServer server(rt.executor(), "oauth_server.mjs", Env{{"FIXTURE_AUTHORIZATION_ENDPOINT", endpoint}});
    auto r = start(server.url());
    ASSERT_FALSE(r.ok());
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the prefix.
    EXPECT_EQ(r.error().rfind("authorization setup failed (discovery/registration): ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(flows.registry().flows.empty());
}

}  // namespace
