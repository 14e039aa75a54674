// The whole sign-in against tests/fixtures/oauth_server.mjs, a protected MCP server with
// its authorization server: the test plays the browser, following the authorization
// redirect with the HTTP client to a loopback address of its own, and checks what the
// fixture logged of every request.

#include "oauth2/authorizer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include "mcpkit/client.hpp"
#include "mcpkit/streamable_http.hpp"
#include "oauth2/pkce.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "support/node_server.hpp"
#include "support/refusing_port.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using nlohmann::json;
using testing_support::NodeServer;
using Env = std::map<std::string, std::string>;

// Throws on a bad address, so a test stops with the parser's own message instead of dereferencing
// an empty result.
http::Url url(const std::string& text) {
  auto u = http::Url::parse(text);
  if (!u) throw std::runtime_error(u.error());
  return *u;
}

// Gives -1 for anything that is no hex digit. The decoder below depends on that to tell a real
// escape from a stray "%".
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded query of a URL or request target, first value of each name.
std::map<std::string, std::string> query_of(const std::string& address) {
  std::map<std::string, std::string> out;
  // Without a "?" the map stays empty, and a later lookup with [] then reads as an empty text
  // rather than failing.
  auto q = address.find('?');
  if (q == std::string::npos) return out;
  // Runs on a name or a value after the split at "&" and "=", so an encoded "&" or "=" stays part
  // of the text it belongs to.
  auto decode = [](std::string_view s) {
    std::string d;
    // An escape needs two digits after the "%". A cut-off "%4" or a malformed "%zz" is copied
    // through character by character.
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') d += ' ';
      else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the "/". The index moves over the two digits here
        // and over the "%" by the loop's own step.
        d += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else d += s[i];
    }
    return d;
  };
  // The views point into the address, which outlives the loop, and what is stored in the map are
  // decoded copies.
  std::string_view rest = std::string_view(address).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = piece.find('=');
    // emplace does nothing for a name that is already there, which is what keeps the first of two
    // values. A piece without "=" becomes a name with an empty value: "a=1&b&a=2" gives a as "1"
    // and b as "".
    out.emplace(decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1)));
  }
  return out;
}

// The loopback address the authorization server sends the browser back to: it answers
// every request with an empty 200.
class RedirectCatcher {
 public:
  // Port 0 lets the system pick a free port, so test runs side by side do not collide. uri() reads
  // the chosen port back from the acceptor.
  explicit RedirectCatcher(rt::Runtime& rt)
      : acceptor_(rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Spawned in the body, when acceptor_ is already bound and listening: the coroutine keeps a
    // reference to it. A browser that connects before the first accept waits in the backlog.
    task_ = rt::spawn(rt.executor(), serve(acceptor_));
  }
  ~RedirectCatcher() {
    // serve() loops without an end of its own, so it has to be aborted before it can be waited
    // for. The wait is needed because the coroutine uses acceptor_ by reference, and the members
    // are destroyed right after this body.
    task_.abort();
    task_.wait();
  }
  // Registration, authorization and token request must all carry exactly this text, so the tests
  // take it from here each time.
  std::string uri() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/callback";
  }

 private:
  // Takes one connection at a time. The request itself is thrown away: what the tests need from
  // it, the code and the state, is read from the final URL on the client's side.
  static awaitable<void> serve(tcp::acceptor& acceptor) {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::streambuf head;
      co_await asio::async_read_until(s, head, "\r\n\r\n", asio::use_awaitable);
      // Static because asio::buffer does not own its bytes, which have to stay valid while the
      // write is suspended. The zero length completes the response for the client, and the socket
      // closes when it goes out of scope at the end of the round.
      static const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await asio::async_write(s, asio::buffer(kOk), asio::use_awaitable);
    }
  }
  tcp::acceptor acceptor_;
  rt::AbortHandle task_;
};

// Shared ground of the tests: one runtime, one HTTP client and one callback address, while each
// test starts its own fixture server. The fixture has the same name as the class under test, which
// is why that one is written oauth2::Authorizer throughout.
class Authorizer : public ::testing::Test {
 protected:
  // Nothing is requested here that a test would want to see fail, so an error throws and ends the
  // test. The server is first contacted by discover() or start_authorization().
  std::unique_ptr<oauth2::Authorizer> make(const std::string& server_url, oauth2::Options options = {}) {
    auto a = oauth2::Authorizer::create(client, server_url, options);
    if (!a) throw std::runtime_error(a.error());
    return std::make_unique<oauth2::Authorizer>(std::move(*a));
  }

  // Hands the result back unchecked, because several tests expect the refusal and compare its
  // text.
  rt::Result<std::string, std::string> start(oauth2::Authorizer& a) {
    return rt.block_on(a.start_authorization(catcher.uri(), "MCP Zarvo"));
  }

  // The browser's part: the authorization URL, its redirect, and where it led.
  std::string follow(const std::string& authorization_url) {
    // The client follows the redirect by itself, so the URL of the final response is the callback
    // address with code and state in its query.
    http::Request get;
    get.url = url(authorization_url);
    auto r = rt.block_on(client->send(std::move(get)));
    if (!r) throw std::runtime_error(r.error());
    std::string landed = (*r)->url().to_string();
    // An authorization server that shows an error page instead of redirecting leaves the response
    // on its own address. Throwing here keeps that from looking like a callback with an empty
    // code.
    if (!landed.starts_with(catcher.uri())) throw std::runtime_error("no redirect to the callback: " + landed);
    return landed;
  }

  // A complete sign-in; the authorizer ends up holding tokens.
  void sign_in(oauth2::Authorizer& a) {
    // A failed ASSERT in a helper leaves the helper and not the test that called it. Callers
    // therefore check for themselves that the authorizer holds tokens before they rely on them.
    auto started = start(a);
    ASSERT_TRUE(started) << started.error();
    auto back = query_of(follow(*started));
    auto done = rt.block_on(a.handle_callback(back["code"], back["state"]));
    ASSERT_TRUE(done) << done.error();
  }

  // Takes a snapshot of what the fixture has recorded so far. Requests made afterwards show up
  // only in a new call.
  json log(const NodeServer& server) {
    http::Request get;
    get.url = url(server.url("/log"));
    auto r = rt.block_on(client->send(std::move(get)));
    if (!r) throw std::runtime_error(r.error());
    return json::parse(*rt.block_on((*r)->read_all()));
  }
  // Compares the whole path and keeps the order of arrival, so index 0 is the first request to
  // that address. The query is a field of its own and does not get in the way.
  static std::vector<json> requests_to(const json& log, const std::string& path) {
    std::vector<json> out;
    for (const json& e : log)
      if (e["path"] == path) out.push_back(e);
    return out;
  }
  // Method and path in one text let a test check the order of requests by comparing plain strings.
  static std::vector<std::string> paths(const json& log) {
    std::vector<std::string> out;
    for (const json& e : log) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }

  // Calls the MCP server's echo tool with the token, as the transport would send it.
  rt::Result<std::string, std::string> echo_with(const NodeServer& server, const std::string& token) {
    // Uses the library's real client and transport, so a token counts as good when the MCP server
    // accepts it, not when it merely looks right.
    mcpkit::StreamableHttpConfig config;
    config.url = url(server.url());
    config.headers = {{"Authorization", "Bearer " + token}};
    config.secret_headers = {"Authorization"};
    std::unique_ptr<mcpkit::Connection> c =
        std::make_unique<mcpkit::StreamableHttpTransport>(rt.executor(), client, std::move(config));
    json init = {{"protocolVersion", "2025-11-25"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "t"}, {"version", "0"}}}};
    // The handshake already carries the token, so a refusal can surface here or at the tool call
    // below. Both end up as an error text, and callers need not know which step failed.
    auto service = rt.block_on(
        mcpkit::serve_client(rt.executor(), std::move(c), std::make_shared<mcpkit::Handler>(), std::move(init)));
    if (!service) return rt::err(service.error());
    json params = {{"name", "echo"}, {"arguments", {{"text", "signed in"}}}};
    auto r = rt.block_on(service->peer().call_tool(std::move(params)));
    // Comes before the result is looked at, so the service is cancelled after a failed call as
    // well.
    rt.block_on(service->cancel());
    if (!r) return rt::err(r.error().display());
    return (*r)["content"][0]["text"].get<std::string>();
  }

  // The order of these three matters: members are destroyed in reverse, so the runtime outlives
  // the client and the catcher, which both work on its executor.
  rt::Runtime rt{2};
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(rt.executor());
  RedirectCatcher catcher{rt};
};

// Follows one sign-in from start to token and then goes through the log request by request. The
// values that must agree across requests are the redirect URI, the client id, the resource and the
// PKCE pair.
TEST_F(Authorizer, SignInWithPkceTheResourceAndOneRedirectUri) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto a = make(server.url());
  auto started = start(*a);
  ASSERT_TRUE(started) << started.error();
  // The authorizer keeps the address while the sign-in is pending. Once the callback has been
  // handled it is gone, as checked further down.
  EXPECT_EQ(a->authorization_url(), *started);
  EXPECT_TRUE(started->starts_with(server.url("/authorize?response_type=code&client_id=")));
  auto back = query_of(follow(*started));
  // Looked up with count() first, since [] would quietly insert an empty text for a missing name.
  ASSERT_TRUE(back.count("code") && back.count("state"));
  auto done = rt.block_on(a->handle_callback(back["code"], back["state"]));
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(a->authorization_url());  // used up

  // Read after the exchange and before the echo calls, so all indices and counts below refer to
  // the sign-in alone.
  json seen = log(server);
  // Discovery: the unauthenticated probe first, then the metadata the challenge named.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/mcp");
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
  EXPECT_EQ(seen[0]["body"]["method"], "initialize");
  EXPECT_EQ(paths(seen)[1], "GET /.well-known/oauth-protected-resource/mcp");
  EXPECT_EQ(paths(seen)[2], "GET /.well-known/oauth-authorization-server");

  auto registrations = requests_to(seen, "/register");
  // One sign-in registers one client. A second registration would leave it unclear which client id
  // the later requests ought to carry.
  ASSERT_EQ(registrations.size(), 1u);
  const json& reg = registrations[0]["body"];
  EXPECT_EQ(reg["client_name"], "MCP Zarvo");
  EXPECT_EQ(reg["redirect_uris"], json::array({catcher.uri()}));
  EXPECT_EQ(reg["grant_types"], json::array({"authorization_code", "refresh_token"}));
  EXPECT_EQ(reg["response_types"], json::array({"code"}));
  // A public client has no secret to send. This is why the token request below carries the client
  // id in its form and proves itself with the code verifier.
  EXPECT_EQ(reg["token_endpoint_auth_method"], "none");

  auto authorize = requests_to(seen, "/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  const json& q = authorize[0]["query"];
  auto creds = a->credentials();
  ASSERT_TRUE(creds) << creds.error();
  EXPECT_EQ(q["client_id"], creds->client_id);
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["redirect_uri"], catcher.uri());
  // The resource names the MCP server the token is meant for, and the token request has to repeat
  // the same value.
  EXPECT_EQ(q["resource"], server.url());
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["state"], back["state"]);
  // A base64url character carries 6 bits: 21 of them give 126, 22 give 132, so 22 is the shortest
  // length that holds 128.
  EXPECT_GE(q["state"].get<std::string>().size(), 22u);  // at least 128 bits in base64url
  EXPECT_FALSE(q.contains("scope"));  // neither the challenge nor the metadata names one

  auto token = requests_to(seen, "/token");
  ASSERT_EQ(token.size(), 1u);
  const json& form = token[0]["body"];
  EXPECT_EQ(token[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], back["code"]);
  EXPECT_EQ(form["redirect_uri"], catcher.uri());
  EXPECT_EQ(form["client_id"], creds->client_id);
  EXPECT_EQ(form["resource"], server.url());
  const std::string verifier = form["code_verifier"];
  // 32 bytes are 256 bits, and 256 / 6 rounds up to 43 characters without padding. This is also
  // the shortest verifier PKCE allows.
  EXPECT_EQ(verifier.size(), 43u);
  // The challenge went out with the browser, the verifier only with the token request. Hashing the
  // one must give the other, or the server could not tie the two requests together.
  EXPECT_EQ(oauth2::s256_challenge(verifier), q["code_challenge"]);

  // The whole answer is kept, the fixture's own field too, and the token opens the server.
  ASSERT_TRUE(creds->token_response);
  const json& tr = *creds->token_response;
  EXPECT_EQ(tr["token_type"], "Bearer");
  EXPECT_EQ(tr["expires_in"], 3600);
  EXPECT_TRUE(tr["refresh_token"].is_string());
  EXPECT_TRUE(tr.contains("fixture_issued"));
  ASSERT_TRUE(a->authorized());
  EXPECT_EQ(a->access_token(), tr["access_token"]);
  auto echoed = echo_with(server, *a->access_token());
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, "signed in");
  // The counter-check: the fixture does refuse an unknown token, so the successful echo above says
  // something about the token.
  EXPECT_FALSE(echo_with(server, "not-issued"));
}

// The first case sets both sources with different values, so it shows which one wins and not just
// that a scope is found. The last sets neither and expects no scope parameter at all, rather than
// an empty one.
TEST_F(Authorizer, TheScopeComesFromTheChallengeElseFromScopesSupported) {
  struct Case {
    Env env;
    std::optional<std::string> scope;
  };
  const Case cases[] = {
      {{{"FIXTURE_CHALLENGE_SCOPE", "files:read"}, {"FIXTURE_SCOPES_SUPPORTED", "mcp:a mcp:b"}}, "files:read"},
      {{{"FIXTURE_SCOPES_SUPPORTED", "mcp:a mcp:b"}}, "mcp:a mcp:b"},
      {{}, std::nullopt},
  };
  // The settings are handed to the server when it is started, so every case needs a server and an
  // authorizer of its own.
  for (const auto& c : cases) {
    NodeServer server(rt.executor(), "oauth_server.mjs", c.env);
    auto a = make(server.url());
    auto started = start(*a);
    ASSERT_TRUE(started) << started.error();
    auto q = query_of(*started);
    if (c.scope) EXPECT_EQ(q["scope"], *c.scope);
    else EXPECT_EQ(q.count("scope"), 0u) << *started;
    // A scope given by the caller replaces the choice.
    auto own = rt.block_on(a->start_authorization(catcher.uri(), "MCP Zarvo", "only:this"));
    // The first authorization is still pending here. Starting again on the same authorizer is
    // allowed and yields a new address.
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(query_of(*own)["scope"], "only:this");
  }
}

// Each case lists the addresses that must be tried up to the one that answers. Both the order and
// the stop at the first hit count, since an extra or swapped GET shifts the list.
TEST_F(Authorizer, MetadataIsLookedForInTheProtocolsOrder) {
  struct Case {
    Env env;
    std::vector<std::string> gets;  // the GETs of discovery, in order
  };
  const Case cases[] = {
      // No resource_metadata in the challenge: the path-inserted address first.
      {{{"FIXTURE_PRM", "path"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-authorization-server"}},
      {{{"FIXTURE_PRM", "root"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-protected-resource",
        "GET /.well-known/oauth-authorization-server"}},
      // An issuer with a path, whose metadata is only at the last of three addresses.
      {{{"FIXTURE_ISSUER_PATH", "/tenant1"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-authorization-server/tenant1",
        "GET /.well-known/openid-configuration/tenant1", "GET /tenant1/.well-known/openid-configuration"}},
  };
  for (const auto& c : cases) {
    NodeServer server(rt.executor(), "oauth_server.mjs", c.env);
    auto a = make(server.url());
    auto started = start(*a);
    ASSERT_TRUE(started) << started.error();
    std::vector<std::string> gets;
    for (const std::string& p : paths(log(server)))
      if (p.starts_with("GET ")) gets.push_back(p);
    // Cuts off what follows discovery. Without the min a short list would be padded with empty
    // texts; with it, a missing request shows as a shorter list in the comparison.
    gets.resize(std::min(gets.size(), c.gets.size()));
    EXPECT_EQ(gets, c.gets);
    ASSERT_TRUE(a->discovery());
    // The issuer is the one the metadata names: the fixture's address with "/tenant1" for the case
    // with a path, and the bare address otherwise.
    EXPECT_EQ(a->discovery()->server_metadata.issuer, server.url(c.env.count("FIXTURE_ISSUER_PATH") ? "/tenant1" : ""));
  }
}

// Every case spoils one setting and must stop start_authorization before a client is registered.
// The message is compared in full because it has to name the endpoint or the document at fault.
TEST_F(Authorizer, SetupIsRefusedWhenTheServersCannotBeTrustedOrUsed) {
  struct Case {
    Env env;
    std::string error;  // {origin} stands for the fixture's address
  };
  const Case cases[] = {
      {{{"FIXTURE_NO_REGISTRATION", "1"}},
       "authorization server offers no client registration (no registration_endpoint)"},
      {{{"FIXTURE_PKCE_METHODS", "plain"}}, "authorization server does not support PKCE with S256"},
      {{{"FIXTURE_PKCE_METHODS", ""}}, "authorization server does not support PKCE with S256"},
      // Codes, verifiers, tokens and the user go nowhere in clear text over a network.
      {{{"FIXTURE_AUTHORIZATION_ENDPOINT", "http://auth.example.com/authorize"}},
       "the authorization endpoint is not an https address"},
      {{{"FIXTURE_TOKEN_ENDPOINT", "http://example.invalid/token"}}, "the token endpoint is not an https address"},
      {{{"FIXTURE_REGISTRATION_ENDPOINT", "http://example.invalid/register"}},
       "the registration endpoint is not an https address"},
      {{{"FIXTURE_TOKEN_ENDPOINT", "http://127.example.com/token"}}, "the token endpoint is not an https address"},
      {{{"FIXTURE_RESOURCE", "http://127.0.0.1:1/mcp"}},
       "protected resource metadata is for http://127.0.0.1:1/mcp, not {origin}/mcp"},
  };
  for (const auto& c : cases) {
    NodeServer server(rt.executor(), "oauth_server.mjs", c.env);
    auto a = make(server.url());
    auto started = start(*a);
    ASSERT_FALSE(started) << *started;
    std::string expected = c.error;
    // The fixture's port is known only once it runs, so the address is filled in here. The
    // placeholder is 8 characters long, and the loop ends because the inserted address does not
    // contain it again.
    for (auto at = expected.find("{origin}"); at != std::string::npos; at = expected.find("{origin}"))
      expected.replace(at, 8, server.url(""));
    EXPECT_EQ(started.error(), expected);
    EXPECT_TRUE(requests_to(log(server), "/register").empty());  // nothing is registered
  }
}

// The metadata is served below the tenant's path but names the host without a path as its issuer.
// This difference is accepted, and the issuer kept is the one in the document.
TEST_F(Authorizer, ATenantAtAPathThatNamesItsBareHostIsSignedInTo) {
  NodeServer server(rt.executor(), "oauth_server.mjs",
                    {{"FIXTURE_ISSUER_PATH", "/tenant/x"}, {"FIXTURE_ISSUER_BARE", "1"}});
  auto a = make(server.url());
  sign_in(*a);
  ASSERT_TRUE(a->discovery());
  // The last of the three addresses tried for an issuer with a path, the one where the well-known
  // part is appended instead of inserted.
  EXPECT_EQ(a->discovery()->server_metadata_url.to_string(), server.url("/tenant/x/.well-known/openid-configuration"));
  EXPECT_EQ(a->discovery()->server_metadata.issuer, server.url(""));
  ASSERT_TRUE(a->authorized());
  auto echoed = echo_with(server, *a->access_token());
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, "signed in");
}

// The discovery probe is a real initialize, so a server that asks for no token opens a session for
// it. Nobody would use that session, so it has to be closed whether discovery then succeeds or
// fails.
TEST_F(Authorizer, ASessionTheProbeOpenedIsEnded) {
  // The SDK's stateful server needs no sign-in: discovery finds no metadata, and the
  // session its initialize opened is ended all the same.
  NodeServer sdk(rt.executor(), "http_sdk.mjs");
  auto a = make(sdk.url());
  ASSERT_FALSE(rt.block_on(a->discover()));
  json seen = log(sdk);
  ASSERT_GE(seen.size(), 2u) << seen.dump();
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[1]["method"], "DELETE");
  EXPECT_EQ(seen[1]["path"], "/mcp");
  // value() with a default gives an empty text for a missing header instead of throwing, so the
  // failure is reported with the whole log entry.
  EXPECT_FALSE(seen[1]["headers"].value("mcp-session-id", "").empty()) << seen[1].dump();
  EXPECT_EQ(seen[1]["status"], 200) << "the session was not the server's";

  // A server that answers initialize without a token and still serves metadata.
  NodeServer open(rt.executor(), "oauth_server.mjs", {{"FIXTURE_OPEN_SESSIONS", "1"}});
  auto b = make(open.url());
  auto found = rt.block_on(b->discover());
  ASSERT_TRUE(found) << found.error();
  seen = log(open);
  ASSERT_GE(seen.size(), 3u) << seen.dump();
  EXPECT_EQ(paths(seen)[0], "POST /mcp");
  EXPECT_EQ(paths(seen)[1], "DELETE /mcp");
  // The session is ended before the first metadata request goes out, not at the end of discovery.
  EXPECT_EQ(paths(seen)[2], "GET /.well-known/oauth-protected-resource/mcp");
  EXPECT_TRUE(seen[1]["headers"].value("mcp-session-id", "").starts_with("session-")) << seen[1].dump();
  EXPECT_EQ(seen[1]["status"], 200) << "the session was not the server's";
}

// Ending the probe's session is a courtesy to the server, so a DELETE that is never answered must
// not fail discovery or use up the general request limit.
TEST_F(Authorizer, AnUnansweredEndOfTheProbesSessionHoldsDiscoveryOnlyForTheLimit) {
  // The rest of discovery gets a request limit no test run comes near: held for it, this
  // test would not finish.
  NodeServer server(rt.executor(), "oauth_server.mjs", {{"FIXTURE_OPEN_SESSIONS", "1"}, {"FIXTURE_DELETE_STALL", "1"}});
  // With 10 minutes as the request limit, a DELETE bound by that limit would be plain to see.
  auto a = make(server.url(), {10min});
  auto found = rt.block_on(a->discover());
  ASSERT_TRUE(found) << found.error();
  // The DELETE was given up on, not left open.
  json seen = log(server);
  // discover() can return before the fixture notices the closed connection, so the log is polled,
  // 1000 rounds of 10 ms or about 10 seconds at most. The size is tested first because the second
  // entry may not be there yet; an entry without "aborted" compares as not true.
  for (int i = 0; i < 1000 && !(seen.size() > 1 && seen[1]["aborted"] == true); ++i) {
    std::this_thread::sleep_for(10ms);
    seen = log(server);
  }
  // The loop also ends when its rounds run out, so the conditions are asserted once more here.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(paths(seen)[1], "DELETE /mcp");
  EXPECT_EQ(seen[1]["aborted"], true);
}

// Three failures that a user must be able to tell apart: the server answers but has no metadata,
// it takes the connection and stays silent, or it cannot be connected to.
TEST_F(Authorizer, DiscoveryFailsWithoutOAuthOrWithoutAnAnswer) {
  // An MCP server that asks for no sign-in has no metadata either.
  NodeServer open(rt.executor(), "http_sdk.mjs");
  auto a = make(open.url());
  auto found = rt.block_on(a->discover());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "no protected resource metadata found (tried " +
                               open.url("/.well-known/oauth-protected-resource/mcp") + ", " +
                               open.url("/.well-known/oauth-protected-resource") + ")");

  // Connections are taken (by the kernel's backlog) and never answered.
  tcp::acceptor silent(rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // No accept is ever called on this socket, so connecting works and the 300 ms limit is what ends
  // the probe.
  auto stalled = make("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/mcp", {300ms});
  found = rt.block_on(stalled->discover());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "could not reach the MCP server: timed out after 300ms");

  testing_support::RefusingPort closed;
  auto refused = make(closed.url("/mcp"));
  found = rt.block_on(refused->discover());
  ASSERT_FALSE(found);
  // Only the beginning is compared, as the rest of the text is not fixed here.
  EXPECT_TRUE(found.error().starts_with("could not reach the MCP server: error trying to connect")) << found.error();
}

// One case has the token endpoint refuse the code, the other leaves it without an answer. Both
// must leave the authorizer without tokens.
TEST_F(Authorizer, ExchangeFailuresSayWhyWithoutSecrets) {
  struct Case {
    Env env;
    std::chrono::milliseconds limit;
    std::string error;
  };
  const Case cases[] = {
      {{{"FIXTURE_TOKEN_ERROR", "invalid_grant"}}, 30s,
       "token endpoint refused the request: invalid_grant: the code was refused"},
      {{{"FIXTURE_TOKEN_STALL", "1"}}, 1s, "token endpoint: timed out after 1s"},
  };
  for (const auto& c : cases) {
    NodeServer server(rt.executor(), "oauth_server.mjs", c.env);
    // The limit is set for the authorizer as a whole, so in the stalled case the steps before the
    // exchange run under 1 second too.
    auto a = make(server.url(), {c.limit});
    auto started = start(*a);
    ASSERT_TRUE(started) << started.error();
    auto back = query_of(follow(*started));
    auto done = rt.block_on(a->handle_callback(back["code"], back["state"]));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(a->authorized());
    auto token = requests_to(log(server), "/token");
    // Exactly one request: neither a refusal nor a timeout leads to a second try with the same
    // code.
    ASSERT_EQ(token.size(), 1u);
    // The secrets are taken from what the fixture received, so the check looks for the real values
    // of this run in the message.
    for (const char* secret : {"code", "code_verifier"})
      EXPECT_EQ(done.error().find(token[0]["body"][secret].get<std::string>()), std::string::npos) << secret;
  }
}

// A callback with a foreign state must cost nothing: no request is made, and the pending sign-in
// stays open for the genuine callback.
TEST_F(Authorizer, AWrongStateIsRefusedBeforeAnyRequestAndTheRightOneStillWorks) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto a = make(server.url());
  auto early = rt.block_on(a->handle_callback("code", "state"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "no authorization is in progress");

  auto started = start(*a);
  ASSERT_TRUE(started) << started.error();
  auto back = query_of(follow(*started));
  // For a state "abc" these are "", "abcx" and "bc". They catch a comparison that skips an empty
  // state or looks at only part of the text.
  for (const std::string& wrong : {std::string(), back["state"] + "x", back["state"].substr(1)}) {
    auto refused = rt.block_on(a->handle_callback(back["code"], wrong));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "state mismatch: the callback does not belong to this authorization");
  }
  // The code has not been sent anywhere yet, so it is still good for the exchange that follows.
  EXPECT_TRUE(requests_to(log(server), "/token").empty());
  auto done = rt.block_on(a->handle_callback(back["code"], back["state"]));
  EXPECT_TRUE(done) << done.error();
}

TEST_F(Authorizer, StoredCredentialsAreRestoredAndRefreshed) {
  struct Case {
    std::string mode;
    bool rotates;
  };
  // In the first mode the server answers a refresh with a new refresh token, in the second it
  // leaves the token out.
  for (const Case& c : {Case{"rotate", true}, Case{"keep", false}}) {
    NodeServer server(rt.executor(), "oauth_server.mjs", {{"FIXTURE_REFRESH", c.mode}});
    // Lives outside the block so that the first authorizer is gone before its credentials are
    // used, as after a restart of the program.
    oauth2::Credentials stored;
    {
      auto first = make(server.url());
      sign_in(*first);
      stored = *first->credentials();
    }
    const std::string old_access = (*stored.token_response)["access_token"];
    const std::string old_refresh = (*stored.token_response)["refresh_token"];

    auto a = make(server.url());
    // Restoring needs the server's metadata in place, so discover() has to come first. Too early,
    // it is an error and not a silent success.
    EXPECT_EQ(a->restore(stored).error(), "the authorization server has not been discovered");
    ASSERT_TRUE(rt.block_on(a->discover()));
    auto restored = a->restore(stored);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(a->authorized());
    EXPECT_EQ(a->access_token(), old_access);

    // The restored access token is still in use at this point; refreshing does not wait for it to
    // expire.
    auto refreshed = rt.block_on(a->refresh());
    ASSERT_TRUE(refreshed) << refreshed.error();
    auto now = a->credentials();
    ASSERT_TRUE(now && now->token_response);
    EXPECT_EQ(now->client_id, stored.client_id);
    EXPECT_NE(a->access_token(), old_access);
    EXPECT_EQ((*now->token_response)["access_token"], *a->access_token());
    // Without a new refresh token in the answer the old one is kept.
    if (c.rotates) EXPECT_NE((*now->token_response)["refresh_token"], old_refresh);
    else EXPECT_EQ((*now->token_response)["refresh_token"], old_refresh);

    // The log belongs to the server and spans both authorizers: entry 0 is the first one's code
    // exchange, entry 1 the second one's refresh.
    auto grants = requests_to(log(server), "/token");
    ASSERT_EQ(grants.size(), 2u);
    const json& form = grants[1]["body"];
    EXPECT_EQ(form["grant_type"], "refresh_token");
    EXPECT_EQ(form["refresh_token"], old_refresh);
    EXPECT_EQ(form["client_id"], stored.client_id);
    EXPECT_EQ(form["resource"], server.url());

    auto echoed = echo_with(server, *a->access_token());
    EXPECT_TRUE(echoed) << echoed.error();
    // A second refresh uses whichever refresh token is current.
    refreshed = rt.block_on(a->refresh());
    EXPECT_TRUE(refreshed) << refreshed.error();
  }
}

TEST_F(Authorizer, ARefusedRefreshLeavesTheTokensAsTheyWere) {
  NodeServer server(rt.executor(), "oauth_server.mjs", {{"FIXTURE_REFRESH", "refuse"}});
  auto a = make(server.url());
  sign_in(*a);
  // A copy taken before the attempt. The whole token response is compared with it afterwards, so a
  // lost refresh token would show as well as a changed access token.
  auto before = *a->credentials();
  auto refreshed = rt.block_on(a->refresh());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "token endpoint refused the request: invalid_grant: refresh token revoked");
  EXPECT_EQ(a->credentials()->token_response, before.token_response);
}

TEST_F(Authorizer, ARefreshIsNotSentToATokenEndpointInClearTextOverANetwork) {
  NodeServer server(rt.executor(), "oauth_server.mjs", {{"FIXTURE_TOKEN_ENDPOINT", "http://example.invalid/token"}});
  auto a = make(server.url());
  // Discovery accepts this metadata, as the token endpoint is checked when it is about to be used.
  // A refresh does not pass through start_authorization, so it needs that check on its own path.
  ASSERT_TRUE(rt.block_on(a->discover()));
  // Written by hand because no sign-in can be completed against this endpoint, so there is no
  // issued token to store.
  const json stored = {{"access_token", "at-stored"}, {"token_type", "Bearer"}, {"refresh_token", "rt-stored"}};
  ASSERT_TRUE(a->restore({"c", stored}));
  auto refreshed = rt.block_on(a->refresh());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "the token endpoint is not an https address");
  EXPECT_EQ(a->credentials()->token_response, stored);
  EXPECT_TRUE(requests_to(log(server), "/token").empty());
}

// Covers a token response of the wrong type, one without an access token, none at all, and an
// empty client id. Each gets a message of its own.
TEST_F(Authorizer, RestoreRejectsCredentialsThatDoNotRead) {
  NodeServer server(rt.executor(), "oauth_server.mjs");
  auto a = make(server.url());
  ASSERT_TRUE(rt.block_on(a->discover()));
  struct Case {
    oauth2::Credentials creds;
    std::string error;
  };
  const Case cases[] = {
      {{"c", json("a token as text")}, "token response is not a JSON object"},
      {{"c", json{{"token_type", "Bearer"}}}, "missing field access_token"},
      {{"c", std::nullopt}, "there is no token response"},
      {{"", json{{"access_token", "a"}, {"token_type", "Bearer"}}}, "the client id is empty"},
  };
  // One authorizer serves all cases: a rejected restore leaves it without tokens, so no case
  // affects the next.
  for (const auto& c : cases) {
    auto r = a->restore(c.creds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(a->authorized());
  }
  // Without a refresh token there is nothing to ask for.
  ASSERT_TRUE(a->restore({"c", json{{"access_token", "a"}, {"token_type", "Bearer"}}}));
  // Credentials with just an access token are valid to restore; the lack of a refresh token
  // becomes an error when a refresh is asked for, and no request is made.
  auto refreshed = rt.block_on(a->refresh());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "there is no refresh token");
  EXPECT_TRUE(requests_to(log(server), "/token").empty());
}

}  // namespace
