/*
 * Checks the rules of OAuth discovery that need no network: which addresses to try for metadata,
 * how a resource is written and compared, which endpoints may be used, which scope to ask for and
 * how the metadata documents are read. Nearly every test walks a table of inputs and expected
 * results, passing the input along so a failure names its row. The tests share no state and run in
 * any order. Two small helpers turn text into URLs and back.
 */
#include "oauth2/metadata.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Table rows hold plain text. A row that does not parse throws with the parser's message, so a
// typing error in a table is not taken for a wrong result.
http::Url url(const std::string& text) {
  auto u = http::Url::parse(text);
  if (!u) throw std::runtime_error(u.error());
  return *u;
}

// Compared as text, a failing row prints readable addresses, and their order counts too.
std::vector<std::string> texts(const std::vector<http::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.to_string());
  return out;
}

// The path of the server goes behind the well-known part, and the root address follows as a
// fallback. Without a path the two would be the same, so one is listed. A trailing "/" is dropped,
// the query stays with the first address alone, and the fragment is in neither.
TEST(WellKnown, ProtectedResourceMetadataAddresses) {
  struct Case {
    std::string server;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"https://mcp.example.com/public/mcp",
       {"https://mcp.example.com/.well-known/oauth-protected-resource/public/mcp",
        "https://mcp.example.com/.well-known/oauth-protected-resource"}},
      {"https://mcp.example.com/mcp/", {"https://mcp.example.com/.well-known/oauth-protected-resource/mcp",
                                        "https://mcp.example.com/.well-known/oauth-protected-resource"}},
      {"https://mcp.example.com", {"https://mcp.example.com/.well-known/oauth-protected-resource"}},
      {"https://mcp.example.com/", {"https://mcp.example.com/.well-known/oauth-protected-resource"}},
      {"HTTP://Host:8080/mcp?tenant=a#frag", {"http://host:8080/.well-known/oauth-protected-resource/mcp?tenant=a",
                                              "http://host:8080/.well-known/oauth-protected-resource"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(oauth2::resource_metadata_urls(url(c.server))), c.expected) << c.server;
}

// An issuer with a path gets three addresses: the path inserted behind each of the two well-known
// names, then the OpenID one appended to the path. Without a path, inserting and appending give
// the same address, so two remain.
TEST(WellKnown, AuthorizationServerMetadataAddressesInTheProtocolsOrder) {
  struct Case {
    std::string issuer;
    std::vector<std::string> expected;
  };
  // The trailing "/" of "/a/b/" is removed before the address is built, which keeps a double slash
  // out of the appended form.
  const Case cases[] = {
      {"https://auth.example.com/tenant1",
       {"https://auth.example.com/.well-known/oauth-authorization-server/tenant1",
        "https://auth.example.com/.well-known/openid-configuration/tenant1",
        "https://auth.example.com/tenant1/.well-known/openid-configuration"}},
      {"https://auth.example.com/a/b/",
       {"https://auth.example.com/.well-known/oauth-authorization-server/a/b",
        "https://auth.example.com/.well-known/openid-configuration/a/b",
        "https://auth.example.com/a/b/.well-known/openid-configuration"}},
      {"https://auth.example.com", {"https://auth.example.com/.well-known/oauth-authorization-server",
                                    "https://auth.example.com/.well-known/openid-configuration"}},
      {"https://auth.example.com/", {"https://auth.example.com/.well-known/oauth-authorization-server",
                                     "https://auth.example.com/.well-known/openid-configuration"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(oauth2::server_metadata_urls(url(c.issuer))), c.expected) << c.issuer;
}

TEST(Resource, CanonicalForm) {
  // Scheme and host become lower case, the default port 443 goes, and so does a path that is just
  // "/".
  EXPECT_EQ(oauth2::canonical_resource(url("HTTPS://MCP.Example.com:443/")), "https://mcp.example.com");
  EXPECT_EQ(oauth2::canonical_resource(url("https://mcp.example.com:8443")), "https://mcp.example.com:8443");
  // The fragment is cut off and the path stays as it is.
  EXPECT_EQ(oauth2::canonical_resource(url("https://mcp.example.com/server/mcp#x")),
            "https://mcp.example.com/server/mcp");
  // Unlike a lone "/", the slash at the end of a real path is kept: "/mcp/" does not become
  // "/mcp".
  EXPECT_EQ(oauth2::canonical_resource(url("http://127.0.0.1:9/mcp/")), "http://127.0.0.1:9/mcp/");
}

// A resource covers the server when scheme, host and port agree and its path is the server's or an
// ancestor of it. The match has to end at a "/": "/team" covers "/team/mcp", but "/mcp" does not
// cover "/mcp2", and "/mcp/sub" does not cover its parent.
TEST(Resource, TheMetadatasResourceMustCoverTheServer) {
  struct Case {
    std::string server;
    std::string resource;
    bool matches;
  };
  // A query in the resource must be the server's own, while a resource without one covers a server
  // that has one. A fragment always rules the resource out here.
  const Case cases[] = {
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp", true},
      {"https://mcp.example.com/mcp", "HTTPS://MCP.EXAMPLE.COM/mcp", true},
      {"https://mcp.example.com/mcp", "https://mcp.example.com:443/mcp", true},
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp/", true},
      {"https://mcp.example.com/mcp/", "https://mcp.example.com/mcp", true},
      {"https://mcp.example.com", "https://mcp.example.com/", true},
      {"https://mcp.example.com/team/mcp", "https://mcp.example.com", true},  // an ancestor
      {"https://mcp.example.com/team/mcp", "https://mcp.example.com/team", true},
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp/sub", false},
      {"https://mcp.example.com/mcp2", "https://mcp.example.com/mcp", false},  // not at a "/"
      {"https://mcp.example.com/mcp", "https://mcp.example.com/other", false},
      {"https://mcp.example.com/mcp", "http://mcp.example.com/mcp", false},
      {"https://mcp.example.com/mcp", "https://mcp.example.com:8443/mcp", false},
      {"https://mcp.example.com/mcp", "https://evil.example.com/mcp", false},
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp#x", false},
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp?t=1", false},
      {"https://mcp.example.com/mcp?t=1", "https://mcp.example.com/mcp?t=1", true},
      {"https://mcp.example.com/mcp?t=1", "https://mcp.example.com/mcp", true},
      {"https://mcp.example.com/mcp", "mcp.example.com/mcp", false},
      {"https://mcp.example.com/mcp", "", false},
  };
  // The resource goes in as raw text because it comes from a document. Text that is not an
  // absolute URL, or is empty, gives false and no error.
  for (const auto& c : cases)
    EXPECT_EQ(oauth2::resource_matches(url(c.server), c.resource), c.matches) << c.server << " / " << c.resource;
}

TEST(Endpoint, SecureIsHttpsOrHttpToThisMachine) {
  struct Case {
    std::string endpoint;
    bool secure;
  };
  const Case cases[] = {
      {"https://auth.example.com/token", true},
      {"https://10.0.0.1/token", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.200.3.4/token", true},
      {"http://[::1]:9000/token", true},
      {"http://localhost/token", true},
      {"http://LocalHost:1/token", true},
      {"http://auth.example.com/token", false},
      {"http://example.invalid/token", false},
      {"http://10.0.0.1/token", false},
      {"http://0.0.0.0/token", false},
      {"http://128.0.0.1/token", false},
      // Names that only look like this machine are whatever a resolver makes of them.
      {"http://127.example.com/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"http://localhost.example.com/token", false},
      {"http://[::2]/token", false},
      {"http://[::ffff:10.0.0.1]/token", false},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth2::is_secure_endpoint(url(c.endpoint)), c.secure) << c.endpoint;
}

// The supported scopes are joined with blanks in the order listed. An empty list gives no scope
// rather than an empty text, so the caller can leave the parameter out.
TEST(Scope, ChallengeThenScopesSupportedThenNone) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    std::optional<std::string> challenge;
    List supported;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"files:read", List({"a", "b"}), "files:read"},   // the challenge wins, even when it is no subset
      {"files:read files:write", std::nullopt, "files:read files:write"},
      {std::nullopt, List({"mcp:tools", "mcp:resources"}), "mcp:tools mcp:resources"},
      {"", List({"a"}), "a"},  // an empty challenge scope says nothing
      {std::nullopt, List(std::vector<std::string>{}), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // Both sources are optional, and the two kinds of absence, not given and given but empty, have
  // rows of their own.
  for (const auto& c : cases) EXPECT_EQ(oauth2::select_scope(c.challenge, c.supported), c.expected);
}

// The readers turn a JSON document into a typed result or into a text naming the field at fault.
// Optional fields may be missing, required ones may not.
TEST(Metadata, ReadersNameWhatIsMissing) {
  auto prm = oauth2::read_resource_metadata(
      json{{"resource", "https://m/mcp"}, {"authorization_servers", {"https://a"}}, {"scopes_supported", {"x"}}});
  ASSERT_TRUE(prm) << prm.error();
  EXPECT_EQ(prm->authorization_servers, std::vector<std::string>{"https://a"});
  EXPECT_EQ(prm->scopes_supported, std::vector<std::string>{"x"});

  struct Case {
    json doc;
    std::string error;
  };
  // Each document has one fault. A missing list and an empty one give the same message, since
  // either way there is no server to go to; a list holding a number is reported as the wrong type
  // instead.
  const Case resource_cases[] = {
      {json::array(), "not a JSON object"},
      {json{{"authorization_servers", {"https://a"}}}, "missing resource"},
      {json{{"resource", "https://m"}}, "no authorization_servers listed"},
      {json{{"resource", "https://m"}, {"authorization_servers", json::array()}}, "no authorization_servers listed"},
      {json{{"resource", "https://m"}, {"authorization_servers", {1}}}, "authorization_servers is not a list of texts"},
      {json{{"resource", 5}, {"authorization_servers", {"https://a"}}}, "resource is not a text"},
  };
  for (const auto& c : resource_cases) {
    auto r = oauth2::read_resource_metadata(c.doc);
    ASSERT_FALSE(r) << c.doc.dump();
    EXPECT_EQ(r.error(), c.error);
  }

  // The complete document from which the broken ones below are copied. Its registration endpoint
  // is null on purpose.
  json as = {{"issuer", "https://a"},
             {"authorization_endpoint", "https://a/authorize"},
             {"token_endpoint", "https://a/token"},
             {"registration_endpoint", nullptr},
             {"code_challenge_methods_supported", {"S256"}}};
  auto server = oauth2::read_server_metadata(as);
  ASSERT_TRUE(server) << server.error();
  // A null field reads as absent and not as a wrong type, so such a server simply offers no
  // registration.
  EXPECT_FALSE(server->registration_endpoint);
  EXPECT_EQ(server->token_endpoint.to_string(), "https://a/token");

  // Works on a copy with one field removed, so the error can come from nothing else.
  json no_token = as;
  no_token.erase("token_endpoint");
  EXPECT_EQ(oauth2::read_server_metadata(no_token).error(), "missing token_endpoint");
  json relative = as;
  // Endpoints must be absolute: the document gives no base to resolve "/authorize" against. The
  // error begins with the field's name, then says what is wrong with its value.
  relative["authorization_endpoint"] = "/authorize";
  EXPECT_EQ(oauth2::read_server_metadata(relative).error(), "authorization_endpoint: relative URL without a base");
}

}  // namespace
