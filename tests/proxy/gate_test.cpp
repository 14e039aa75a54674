// The gate in front of every endpoint, over HTTP/1.1 and cleartext HTTP/2 alike: the
// bearer check, the endpoint a path names, the refusals it records as flows, and the Host
// and Origin checks that follow it.

#include "proxy/gate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "proxy_fixture.hpp"

namespace {

using namespace proxy_test;

// The match is byte for byte on the value: scheme in this case, one space, then the whole token
// with nothing before or after. Only the header's name ignores case.
TEST(BearerOk, OnlyTheExactHeaderWithTheStoredTokenPasses) {
  boost::asio::io_context io;
  proxy::ProxyState state(io.get_executor(), io.get_executor());
  const http::Headers right{{"Authorization", "Bearer tok"}};
  // With no token stored, even a well-formed header is refused; an unset token does not mean open
  // access.
  EXPECT_FALSE(proxy::bearer_ok(state, right));  // no token stored
  state.set_token(std::string("tok"), 1);
  struct Row {
    http::Headers headers;
    bool ok;
  };
  // The row with the NUL gives its length, 11, because a plain literal would end at the NUL and
  // turn into the accepted value. When the header occurs twice the first one decides, so a good
  // token behind a bad one does not help.
  const Row rows[] = {
      {right, true},
      {{{"authorization", "Bearer tok"}}, true},  // the name in any case
      {{{"Authorization", "bearer tok"}}, false},
      {{{"Authorization", "Bearer  tok"}}, false},
      {{{"Authorization", "Bearer tok "}}, false},
      {{{"Authorization", " Bearer tok"}}, false},
      {{{"Authorization", "Bearer to"}}, false},
      {{{"Authorization", "Bearer tokk"}}, false},
      {{{"Authorization", "Bearer\ttok"}}, false},
      {{{"Authorization", std::string("Bearer tok\0", 11)}}, false},
      {{{"Authorization", "Bearer t\x7Fk"}}, false},
      {{{"Authorization", "Bearer tok"}, {"Authorization", "Bearer bad"}}, true},  // the first counts
      {{{"Authorization", "Bearer bad"}, {"Authorization", "Bearer tok"}}, false},
      {{{"X-Authorization", "Bearer tok"}}, false},
      {{}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(proxy::bearer_ok(state, r.headers), r.ok) << r.headers[0].value;
}

TEST(ResolveRoute, PathsReachTheAggregateOrTheRouteWhoseSlugTheyName) {
  boost::asio::io_context io;
  proxy::ProxyState state(io.get_executor(), io.get_executor());
  state.set_routes(two_routes(), 1);
  using proxy::EndpointKey;
  struct Row {
    const char* path;
    std::optional<EndpointKey> key;  // none: unknown
  };
  // One trailing slash is forgiven, a second is not. The slug is percent-decoded before the
  // lookup, so %66iles finds "files", and the comparison is case-sensitive. A decoded slash does
  // not split the path or match a route, and neither a NUL nor the invalid UTF-8 byte FF finds
  // one. The default EndpointKey stands for the aggregate.
  const Row rows[] = {
      {"/mcp", EndpointKey{}},
      {"/mcp/", EndpointKey{}},
      {"/mcp/files", EndpointKey{"s1"}},
      {"/mcp/files/", EndpointKey{"s1"}},
      {"/mcp/%66iles", EndpointKey{"s1"}},
      {"/mcp/%C3%BCber", EndpointKey{"s2"}},
      {"/mcp/Files", std::nullopt},
      {"/mcp/files//", std::nullopt},
      {"/mcp//", std::nullopt},
      {"/MCP", std::nullopt},
      {"/mcp/a%2Fb", std::nullopt},
      {"/mcp/files/x", std::nullopt},
      {"/mcp/files%00", std::nullopt},
      {"/mcp/%FF", std::nullopt},
      {"/other", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = proxy::resolve_route(state, r.path);
    if (!r.key) {
      EXPECT_TRUE(std::holds_alternative<proxy::UnknownEndpoint>(got)) << r.path;
    } else {
      // ASSERT rather than EXPECT: std::get on the next line would throw if the path had not
      // resolved.
      ASSERT_TRUE(std::holds_alternative<EndpointKey>(got)) << r.path;
      EXPECT_EQ(std::get<EndpointKey>(got), *r.key) << r.path;
    }
  }
}

// Each TEST_P here runs once per protocol, and GetParam() passes that protocol to curl, so both
// must give the same answers.
class Gate : public ::testing::TestWithParam<Protocol>, protected ProxyFixture {
 protected:
  // Sends an initialize request, with no Authorization header unless the caller adds one through
  // extra.
  HttpAnswer post(std::string_view path, std::vector<std::string> extra = {}) {
    auto args = mcp_post(initialize_body());
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(GetParam(), url(path), args);
  }
  static std::vector<std::string> auth(const std::string& value) { return {"-H", "Authorization: " + value}; }
};

TEST_P(Gate, RefusalsAreTheTwoJsonBodiesAndEachIsAFlow) {
  ASSERT_TRUE(start().ok());
  struct Row {
    const char* path;
    std::vector<std::string> extra;
    int status;
    const char* slug;
  };
  const std::string bearer = "Bearer " + kToken;
  // The last column is the decoded slug the path holds, before the rule on slashes further down is
  // applied. "/nope" appears twice: with a wrong token it gets 401, so a caller without
  // credentials cannot learn which endpoints exist; with the right one it gets 404.
  const Row rows[] = {
      {"/mcp", {}, 401, ""},
      {"/mcp", auth("bearer " + kToken), 401, ""},
      {"/mcp", auth("Bearer  " + kToken), 401, ""},
      {"/mcp", auth("Bearer " + kToken + "x"), 401, ""},
      {"/mcp", auth("Basic " + kToken), 401, ""},
      {"/nope", auth("Bearer wrong"), 401, ""},  // the token before the path
      {"/nope", auth(bearer), 404, ""},
      {"/MCP", auth(bearer), 404, ""},
      {"/mcp//", auth(bearer), 404, ""},
      {"/mcp/a%2Fb", auth(bearer), 404, "a/b"},
      {"/mcp/unknown?x=1", auth(bearer), 404, "unknown"},
      {"/mcp/%C3%BCberall", auth(bearer), 404, "\xC3\xBC" "berall"},
  };
  std::size_t expected_flows = 0;
  for (const auto& r : rows) {
    HttpAnswer a = post(r.path, r.extra);
    const std::string what = std::string(name_of(GetParam())) + " " + r.path;
    EXPECT_EQ(a.status, r.status) << what;
    EXPECT_EQ(a.body, r.status == 401 ? R"({"error":"unauthorized"})" : R"({"error":"unknown endpoint"})") << what;
    EXPECT_EQ(a.header("content-type"), "application/json") << what;
    // Only the bearer refusal names a scheme; an unknown endpoint is no matter of credentials.
    const std::optional<std::string> challenge =
        r.status == 401 ? std::optional<std::string>(R"(Bearer realm="MCP Zarvo proxy")") : std::nullopt;
    EXPECT_EQ(a.header("www-authenticate"), challenge) << what;
    auto flows = this->flows();
    // Each refusal adds exactly one flow, and it must already be stored when the client has its
    // answer, as there is no wait here. Stopping on a mismatch keeps back() from being read on an
    // empty list.
    ASSERT_EQ(flows.size(), ++expected_flows) << what;
    const auto& f = flows.back();
    EXPECT_EQ(f.status, r.status) << what;
    std::string path = r.path;
    // The label leaves out the query: "/mcp/unknown?x=1" is recorded as "POST /mcp/unknown".
    // Without a question mark find gives npos and substr keeps the whole path.
    EXPECT_EQ(f.method, "POST " + path.substr(0, path.find('?'))) << what;
    EXPECT_EQ(f.client, "127.0.0.1") << what;
    EXPECT_EQ(f.server_id, std::nullopt) << what;
    // A slug holding "/" is no slug.
    EXPECT_EQ(f.slug, std::string(r.slug).find('/') == std::string::npos ? r.slug : "") << what;
    auto detail = state.flow_detail(f.id);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->req_json, "");
    EXPECT_EQ(detail->res_json, a.body);
  }
}

TEST_P(Gate, EveryPathOfAnEndpointReachesItsOwnService) {
  ASSERT_TRUE(start().ok());
  struct Row {
    const char* path;
    const char* instructions;  // the echo handler names its endpoint
  };
  const Row rows[] = {{"/mcp", "aggregate"},      {"/mcp/", "aggregate"},       {"/mcp?x=1", "aggregate"},
                      {"/mcp/files", "s1"},       {"/mcp/files/", "s1"},        {"/mcp/%66iles", "s1"},
                      {"/mcp/%C3%BCber", "s2"}};
  for (const auto& r : rows) {
    HttpAnswer a = post(r.path, auth("Bearer " + kToken));
    ASSERT_EQ(a.status, 200) << r.path << a.head << a.body;
    EXPECT_EQ(a.message()["result"]["instructions"], r.instructions) << r.path;
  }
  // The gate records only what it refuses, so these accepted requests leave no flow.
  EXPECT_TRUE(flows().empty());
}

TEST_P(Gate, TheHostCheckFollowsTheTokenCheck) {
  ASSERT_TRUE(start().ok());
  const std::vector<std::string> foreign{"-H", "Host: rebound.example"};
  // Both the token and the host are wrong here; the 401 and its flow show that the token is
  // checked first.
  HttpAnswer a = post("/mcp", foreign);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(flows().size(), 1u);
  auto with_token = foreign;
  with_token.insert(with_token.end(), {"-H", "Authorization: Bearer " + kToken});
  a = post("/mcp", with_token);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Forbidden: Host header is not allowed");
  // The host refusal is not recorded as a flow: the count is still the one from the 401.
  EXPECT_EQ(flows().size(), 1u);
  // Loopback names pass in any case and with any port, even one the proxy does not listen on.
  for (const char* host : {"Host: localhost", "Host: LOCALHOST:1", "Host: [::1]:8787", "Host: 127.0.0.1:9"}) {
    a = post("/mcp", {"-H", host, "-H", "Authorization: Bearer " + kToken});
    EXPECT_EQ(a.status, 200) << host << a.body;
  }
}

TEST_P(Gate, AnyHostModeAcceptsForeignHostsButNeverAForeignOrigin) {
  // No Authorization header is sent in this test, so with "none" the 200s come without a token,
  // and the Origin check alone separates the answers.
  ASSERT_TRUE(start(config("none", "any")).ok());
  EXPECT_EQ(post("/mcp", {"-H", "Host: rebound.example"}).status, 200);
  // "null" is refused like a foreign origin, and localhost.evil shows that the whole host is
  // compared, not its beginning.
  for (const char* origin : {"Origin: http://rebound.example", "Origin: null", "Origin: http://localhost.evil:80"}) {
    HttpAnswer a = post("/mcp", {"-H", "Host: rebound.example", "-H", origin});
    EXPECT_EQ(a.status, 403) << origin;
    EXPECT_EQ(a.body, "Forbidden: Origin header is not allowed") << origin;
  }
  for (const char* origin : {"Origin: http://localhost:5173", "Origin: http://127.0.0.1", "Origin: http://[::1]:1"})
    EXPECT_EQ(post("/mcp", {"-H", origin}).status, 200) << origin;
  EXPECT_TRUE(flows().empty());
}

TEST_P(Gate, ANewTokenWorksAtOnceAndTheOldOneNoLonger) {
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(post("/mcp", auth("Bearer " + kToken)).status, 200);
  // The token is replaced while the server runs; the next two requests show that it is read afresh
  // and that the old one gets no grace period.
  state.set_token(std::string("mcp_zv_fresh"), ++reads);
  EXPECT_EQ(post("/mcp", auth("Bearer " + kToken)).status, 401);
  EXPECT_EQ(post("/mcp", auth("Bearer mcp_zv_fresh")).status, 200);
}

TEST_P(Gate, ConcurrentFirstRequestsShareOneServicePerEndpoint) {
  ASSERT_TRUE(start().ok());
  // The vector has its full size before the threads start, so the reference each one holds stays
  // valid, and each writes to its own element without a lock.
  std::vector<std::string> sessions(12);
  std::vector<std::thread> clients;
  for (auto& s : sessions)
    clients.emplace_back([this, &s] {
      // An exception leaving a thread would end the whole test program. Its text is stored in
      // place of the session id instead, and the requests below then fail and print it.
      try {
        s = open_session(GetParam(), "/mcp/files");
      } catch (const std::exception& e) {
        s = e.what();
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), sessions.size());
  for (const auto& s : sessions) {
    // Had the racing first requests built separate services, a session opened in one that was not
    // kept would be unknown here.
    HttpAnswer a = curl(GetParam(), url("/mcp/files"), mcp_post(request_body("tools/list"), kToken, s));
    EXPECT_EQ(a.status, 200) << s;
    // Sessions belong to their endpoint.
    EXPECT_EQ(curl(GetParam(), url("/mcp"), mcp_post(request_body("tools/list"), kToken, s)).status, 404) << s;
  }
}

TEST_P(Gate, ARenamedServerKeepsItsSessionsUnderItsNewSlug) {
  ASSERT_TRUE(start().ok());
  const std::string session = open_session(GetParam(), "/mcp/files");
  auto renamed = two_routes();
  // Only the slug changes and the server's id stays. Sessions follow the id, so the one opened
  // under /mcp/files works under /mcp/docs, while the old path is an unknown endpoint at once.
  renamed[0].slug = "docs";
  state.set_routes(renamed, ++reads);
  auto call = mcp_post(request_body("tools/call", {{"name", "echo"}, {"arguments", {{"a", 1}}}}), kToken, session);
  HttpAnswer a = curl(GetParam(), url("/mcp/docs"), call);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.message()["result"]["content"][0]["text"], R"({"a":1})");
  EXPECT_EQ(curl(GetParam(), url("/mcp/files"), call).status, 404);
}

// The lambda names the two instances, so a failing test shows its protocol instead of an index.
INSTANTIATE_TEST_SUITE_P(BothProtocols, Gate, ::testing::Values(Protocol::http1, Protocol::h2c),
                         [](const auto& info) { return info.param == Protocol::h2c ? "h2c" : "http1"; });

// These tests write the request bytes themselves, over HTTP/1.1, to send what an ordinary client
// would not.
class GateRaw : public ::testing::Test, protected ProxyFixture {};

// A refusal leaves its body unread; the bytes of that body must not be taken for a request.
TEST_F(GateRaw, APipelinedRequestAfterAnUnreadBodyIsAnsweredAsItself) {
  ASSERT_TRUE(start().ok());
  const std::string hidden = "GET /mcp/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConnection c(port());
  // The body of the first request is itself a complete request, and Content-Length covers exactly
  // that. If the server went on parsing after its 404 without skipping the body, "GET /mcp/hidden"
  // would be answered and recorded.
  c.send("POST /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden +
         "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The first request has the right token and gets the 404; the second has none and gets the 401.
  // Waiting for the 401 therefore collects both answers.
  const std::string got = c.read_until(R"({"error":"unauthorized"})");
  EXPECT_NE(got.find(R"({"error":"unknown endpoint"})"), std::string::npos) << got;
  std::vector<std::string> labels;
  for (const auto& f : flows()) labels.push_back(f.method);
  EXPECT_EQ(labels, (std::vector<std::string>{"POST /nope", "GET /second"}));
}

TEST_F(GateRaw, TheLabelOfAPathThatIsNotUtf8IsStillText) {
  ASSERT_TRUE(start().ok());
  RawConnection c(port());
  c.send("GET /bad\xFF\xFE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  c.read_until("unauthorized");
  auto f = flows();
  ASSERT_EQ(f.size(), 1u);
  // Each of the two invalid bytes becomes one U+FFFD, so the label is valid UTF-8 and can be shown
  // or put into JSON.
  EXPECT_EQ(f[0].method, "GET /bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
