#include "oauth2/challenge.hpp"

#include <gtest/gtest.h>

namespace {

// "scheme[token68]{name=value;...}" per challenge, joined by " | ".
std::string describe(const std::vector<oauth2::Challenge>& challenges) {
  std::string out;
  for (const auto& c : challenges) {
    if (!out.empty()) out += " | ";
    out += c.scheme;
    if (c.token68) out += "[" + *c.token68 + "]";
    out += "{";
    for (std::size_t i = 0; i < c.params.size(); ++i)
      out += (i ? ";" : "") + c.params[i].first + "=" + c.params[i].second;
    out += "}";
  }
  return out;
}

TEST(WwwAuthenticate, ChallengesParametersAndQuoting) {
  struct Case {
    std::string header;
    std::string expected;
  };
  const Case cases[] = {
      {"Bearer", "bearer{}"},
      {R"(Bearer resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource", scope="files:read")",
       "bearer{resource_metadata=https://mcp.example.com/.well-known/oauth-protected-resource;scope=files:read}"},
      // Scheme and parameter names in any case; values as they are.
      {R"(BEARER Realm="Mcp", SCOPE="A b")", "bearer{realm=Mcp;scope=A b}"},
      // Unquoted values, blanks around "=", several spaces between items.
      {"Bearer  error = invalid_token ,scope=read", "bearer{error=invalid_token;scope=read}"},
      // Escapes inside a quoted string; commas inside it do not split.
      {R"(Bearer error_description="say \"hi\", then \\ go", error="x")",
       R"(bearer{error_description=say "hi", then \ go;error=x})"},
      // Several challenges in one value.
      {R"(Basic realm="a", Bearer resource_metadata="https://m/prm", scope="s1 s2")",
       "basic{realm=a} | bearer{resource_metadata=https://m/prm;scope=s1 s2}"},
      {R"(Basic, Bearer scope="x")", "basic{} | bearer{scope=x}"},
      {"Negotiate abc+/d==, Bearer", "negotiate[abc+/d==]{} | bearer{}"},
      {"DPoP algs=\"ES256\", Bearer error=\"invalid_token\"", "dpop{algs=ES256} | bearer{error=invalid_token}"},
      // Empty value and empty list items.
      {"Bearer realm=\"\", , scope=a", "bearer{realm=;scope=a}"},
      {" , Bearer scope=a,,", "bearer{scope=a}"},
      // Broken input still gives what can be read.
      {"Bearer scope=\"unterminated", "bearer{scope=unterminated}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(oauth2::parse_www_authenticate(c.header)), c.expected) << c.header;
}

TEST(WwwAuthenticate, ParamLooksNamesUpWithoutCase) {
  auto c = oauth2::parse_www_authenticate(R"(Bearer Resource_Metadata="https://m/prm", scope="a", scope="b")");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].param("resource_metadata"), "https://m/prm");
  EXPECT_EQ(c[0].param("SCOPE"), "a");  // the first of two
  EXPECT_EQ(c[0].param("error"), std::nullopt);
}

TEST(WwwAuthenticate, TheBearerChallengeIsFoundAcrossHeaders) {
  http::Headers headers{{"Content-Type", "application/json"},
                        {"WWW-Authenticate", "Basic realm=\"x\""},
                        {"www-authenticate", "Bearer scope=\"files:read\""}};
  auto bearer = oauth2::bearer_challenge(headers);
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->param("scope"), "files:read");
  EXPECT_FALSE(oauth2::bearer_challenge({{"WWW-Authenticate", "Basic realm=\"x\""}}));
}

}  // namespace
