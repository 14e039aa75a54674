/*
 * Checks the screening of Host and Origin headers as tables of input and exact outcome. Each
 * header value goes to the checker with a list of permitted host names, and the optional refusal
 * that comes back is flattened to a string, so status and wording are compared together. Host
 * values run against both the loopback list and an empty one, which separates syntax failures from
 * names that are merely not listed. The last test covers how a host name is extracted from an
 * authority. The tests share only constant data, so their order does not matter.
 */
#include "mcpkit/host_check.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mcpkit;

// Entries are lower case, without port or brackets: "[::1]:8787" has to match "::1". Matching is
// by spelling, so the long form of the same IPv6 address is refused.
const std::vector<std::string> kLoopback{"localhost", "127.0.0.1", "::1"};

std::string verdict(const std::optional<HostRefusal>& r) {
  return r ? std::to_string(r->status) + " " + std::string(r->text) : "pass";
}

TEST(HostCheck, TheHostTable) {
  struct Case {
    std::optional<std::string> host;
    std::string loopback;  // with the loopback list
    // Emptying the list lifts only the 403; missing, badly encoded and malformed values are still
    // refused with 400.
    std::string any;       // with the list emptied
  };
  const std::string missing = "400 Bad Request: missing Host header";
  const std::string encoding = "400 Bad Request: Invalid Host header encoding";
  // This text is a prefix of the encoding message, so the comparison must be on the whole string.
  const std::string malformed = "400 Bad Request: Invalid Host header";
  const std::string foreign = "403 Forbidden: Host header is not allowed";
  // The split literal keeps the hex escape from swallowing the "c" of "cher", and the explicit
  // length 10 keeps the bytes after the embedded NUL.
  const std::vector<Case> cases{
      {std::nullopt, missing, missing},
      {"localhost", "pass", "pass"},
      {"localhost:8787", "pass", "pass"},
      {"LOCALHOST", "pass", "pass"},
      {"LocalHost:1", "pass", "pass"},
      {"127.0.0.1:65535", "pass", "pass"},
      {"[::1]:8787", "pass", "pass"},
      {"[::1]", "pass", "pass"},
      {"[0:0:0:0:0:0:0:1]:80", foreign, "pass"},
      {"evil.example", foreign, "pass"},
      {"evil.example:80", foreign, "pass"},
      {"localhost.evil.example", foreign, "pass"},
      {"127.0.0.2", foreign, "pass"},
      {"b\xC3\xBC" "cher.example", foreign, "pass"},
      {"local\xFFhost", encoding, encoding},
      {"\xC0\xAF", encoding, encoding},
      {"", malformed, malformed},
      {":8787", malformed, malformed},
      {"localhost:", malformed, malformed},
      {"localhost:65536", malformed, malformed},
      {"localhost:123456", malformed, malformed},
      {"localhost:80a", malformed, malformed},
      {"localhost:80:81", malformed, malformed},
      {"local host", malformed, malformed},
      {" localhost", malformed, malformed},
      {"localhost\t", malformed, malformed},
      {"user@localhost", malformed, malformed},
      {"localhost/path", malformed, malformed},
      {"[::1", malformed, malformed},
      {"::1]", malformed, malformed},
      {"::1", malformed, malformed},
      {"[::1]x", malformed, malformed},
      {"[::1]:", malformed, malformed},
      {"[]", malformed, malformed},
      {"[localhost]", malformed, malformed},
      {std::string("local\0host", 10), malformed, malformed},
  };
  for (const auto& c : cases) {
    std::string shown = c.host ? *c.host : "(none)";
    EXPECT_EQ(verdict(check_host(c.host, kLoopback)), c.loopback) << shown;
    EXPECT_EQ(verdict(check_host(c.host, {})), c.any) << shown;
  }
}

TEST(HostCheck, TheOriginTable) {
  // Unlike Host, a malformed, badly encoded or unlisted Origin gets one and the same 403.
  const std::string refused = "403 Forbidden: Origin header is not allowed";
  struct Case {
    std::optional<std::string> origin;
    std::string expected;
  };
  // An absent Origin passes but an empty one is refused, so the two must stay distinct.
  const std::vector<Case> cases{
      {std::nullopt, "pass"},
      {"http://localhost:5173", "pass"},
      {"http://LOCALHOST", "pass"},
      {"https://127.0.0.1:8443", "pass"},
      {"http://[::1]:3000", "pass"},
      {"vscode-webview://localhost", "pass"},
      {"http://evil.example", refused},
      {"http://localhost.evil.example", refused},
      {"null", refused},
      {"", refused},
      {"localhost", refused},
      {"http://", refused},
      {"http://localhost/", refused},
      {"http://user@localhost", refused},
      {"://localhost", refused},
      {"1http://localhost", refused},
      {"http://local\xFFhost", refused},
      {"http://localhost:99999", refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(check_origin(c.origin, kLoopback)), c.expected) << c.origin.value_or("(none)");
  }
  // An empty list lets every Origin through, "null" included.
  EXPECT_EQ(verdict(check_origin(std::string("null"), {})), "pass");
  EXPECT_EQ(verdict(check_origin(std::string("http://evil.example"), {})), "pass");
}

TEST(HostCheck, TheHostNameIsLowerCaseWithoutPortOrBrackets) {
  EXPECT_EQ(authority_host("LocalHost:80"), "localhost");
  EXPECT_EQ(authority_host("[::1]:80"), "::1");
  EXPECT_EQ(authority_host("[FE80::1]"), "fe80::1");
  EXPECT_EQ(authority_host("Example.COM"), "example.com");
  // A port that is not numeric yields no name at all, rather than "a".
  EXPECT_EQ(authority_host("a:b"), std::nullopt);
}

}  // namespace
