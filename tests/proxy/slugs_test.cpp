// Server slugs, their unique assignment, the slug of a request path, and the route table.

#include <gtest/gtest.h>

#include "commands/proxy_routes.hpp"
#include "proxy/slugs.hpp"

namespace {

// Each run of other characters becomes one dash, and none is left at either end: "GitHub (prod)"
// gives "github-prod". A name with no letter or digit falls back to "server".
TEST(Slugify, LettersAndDigitsOfAnyScriptWithOneDashBetweenRuns) {
  struct Row {
    const char* name;
    const char* slug;
  };
  const Row rows[] = {
      {"My Server", "my-server"},
      {"GitHub (prod)", "github-prod"},
      {"a_b-c.d", "a-b-c-d"},
      {"Build 2.0", "build-2-0"},
      {"\xC3\x9Cn\xC3\xAF" "code Tools", "\xC3\xBCn\xC3\xAF" "code-tools"},  // Ünïcode Tools
      {"!!!", "server"},
      {"", "server"},
      {"  --lead and trail--  ", "lead-and-trail"},
      {"\xF0\x9F\x98\x80 emoji \xF0\x9F\x98\x80", "emoji"},             // 😀 emoji 😀
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},          // 東京 stays
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                          // ΣΣ: each alone, no final sigma
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                           // İ: two characters
      {"\xE2\x85\xA2 \xC2\xBD", "\xE2\x85\xB2-\xC2\xBD"},                // Ⅲ ½: Nl lower-cased, No kept
      {"a\xFF" "b", "a-b"},                                              // a byte that is no UTF-8
  };
  for (const auto& r : rows) EXPECT_EQ(proxy::slugify(r.name), r.slug) << r.name;
}

// Uniqueness is checked against the slugs already given out, not against the names. In the second
// row the second "x" takes "x-2", so "x 2", whose own slug is "x-2", becomes "x-2-2". In the third
// row "x 2" comes first and holds "x-2", so the last "x" moves on to "x-3".
TEST(AssignSlugs, LaterDuplicatesTakeTheNextFreeSuffix) {
  using V = std::vector<std::string>;
  struct Row {
    V names;
    V slugs;
  };
  const Row rows[] = {
      {{"Files", "files", "FILES"}, {"files", "files-2", "files-3"}},
      {{"x", "x", "x 2"}, {"x", "x-2", "x-2-2"}},
      {{"x 2", "x", "x"}, {"x-2", "x", "x-3"}},
      {{"", "!!", "server"}, {"server", "server-2", "server-3"}},
      {{}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(proxy::assign_slugs(r.names), r.slugs);
}

// One trailing slash is dropped before decoding, and a slash is refused after it: "/mcp/files/"
// gives "files", while "/mcp/files%2F" and "/mcp/a%2Fb" give nothing. Malformed escapes stay as
// written, and a decoded byte that is not UTF-8 becomes U+FFFD.
TEST(SlugSegment, TheDecodedSlugOfAnMcpPathOrNothing) {
  struct Row {
    const char* path;
    const char* slug;
  };
  const Row rows[] = {
      {"/mcp/files", "files"},
      {"/mcp/files/", "files"},
      {"/mcp/files//", ""},
      {"/mcp/%C3%BCber", "\xC3\xBC" "ber"},
      {"/mcp/%c3%bcber", "\xC3\xBC" "ber"},
      {"/mcp/a%2Fb", ""},
      {"/mcp/a/b", ""},
      {"/mcp/100%", "100%"},
      {"/mcp/100%4", "100%4"},
      {"/mcp/%g1", "%g1"},
      {"/mcp/%FF", "\xEF\xBF\xBD"},
      {"/mcp", ""},
      {"/mcp/", ""},
      {"/MCP/files", ""},
      {"/other", ""},
      {"/mcp/files%2F", ""},
  };
  // The path is printed on failure, so a broken row can be told from the others.
  for (const auto& r : rows) EXPECT_EQ(proxy::slug_segment(r.path), r.slug) << r.path;
}

store::ServerConfig server(std::string id, std::string name, bool stdio) {
  store::ServerConfig s;
  s.id = std::move(id);
  s.name = std::move(name);
  if (stdio) s.transport.value = store::TransportConfig::Stdio{"node", {}, {}};
  else s.transport.value = store::TransportConfig::Http{"https://example.com/mcp", {}, {}, {}};
  return s;
}

TEST(ProxyRoutes, OneRoutePerServerInListOrderWithItsSlugTransportAndStatus) {
  const std::vector<store::ServerConfig> servers = {server("a", "Files", true), server("b", "files!", false),
                                                    server("c", "Other", true)};
  // Only "b" matches a server. "zz" belongs to none and adds no route, and "A" leaves "a"
  // disconnected because ids are compared with case.
  const auto routes = commands::proxy_routes(servers, {"b", "zz", "A"});
  const std::vector<proxy::ServerRoute> expected = {
      {"a", "Files", "files", "stdio", "disconnected"},
      {"b", "files!", "files-2", "http", "connected"},
      {"c", "Other", "other", "stdio", "disconnected"},
  };
  EXPECT_EQ(routes, expected);
  // Routes come from the server list alone, so a connected id without a server yields none.
  EXPECT_TRUE(commands::proxy_routes({}, {"a"}).empty());
}

}  // namespace
