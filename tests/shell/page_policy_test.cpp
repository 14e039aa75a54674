// The page's policy header and the opener's address patterns.

#include <gtest/gtest.h>

#include "shell/app_config.hpp"

namespace {

// Checks two text helpers of the shell: one joins the configured directives, in their order, into
// a single header value with the script hash added, the other tells whether an address fits a
// pattern with stars.
TEST(PolicyHeader, TheScriptHashJoinsScriptSrcOnly) {
  shell::AppConfig c;
  c.policy = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"img-src", "'self' data:"}};
  EXPECT_EQ(shell::policy_header(c, "'sha256-abc='"),
            "default-src 'self'; script-src 'self' 'sha256-abc='; img-src 'self' data:");
  // An empty hash adds nothing, not even a trailing space after the script-src value.
  EXPECT_EQ(shell::policy_header(c, ""), "default-src 'self'; script-src 'self'; img-src 'self' data:");
}

TEST(GlobMatch, StarMatchesAnyRunAndTheRestMatchesItself) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern has to cover the whole text: a leading space or another letter case fails, while a
  // star may stand for nothing.
  const Row rows[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", "file:///etc/passwd", false},
      {"https://*", " https://x", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"tel:*", "javascript:alert(1)//tel:", false},
      {"*://x", "a://x", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& r : rows) EXPECT_EQ(shell::glob_match(r.pattern, r.text), r.match) << r.pattern << " " << r.text;
}

}  // namespace
