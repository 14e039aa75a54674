// The proxy's bearer token: its form, its masked form, and its lasting copy in a real
// vault file.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/fixture.hpp"
#include "commands/proxy_token.hpp"

namespace {

// The prefix takes 7 characters and the digits 24, which makes 31. UUID digit 12, counted from 0,
// is therefore t[19] and holds the version, 4. Digit 16 is t[23] and holds the variant: its top
// bits are 10, so it runs from 8 (1000) to b (1011).
TEST(ProxyToken, ANewTokenIsThePrefixAndTwentyFourHexDigitsOfAVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = commands::generate_proxy_token();
    ASSERT_EQ(t.size(), 31u) << t;
    EXPECT_EQ(t.substr(0, 7), "mcp_zv_");
    for (char c : t.substr(7)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
    EXPECT_EQ(t[19], '4') << t;
    EXPECT_NE(std::string("89ab").find(t[23]), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ProxyToken, TheMaskedFormShowsOnlyTheLastFourCharacters) {
  const std::string t = commands::generate_proxy_token();
  const std::string masked = commands::mask_proxy_token(t);
  EXPECT_EQ(masked, "mcp_zv_\xE2\x80\xA6" + t.substr(27));
  // The prefix in the result is fixed and not copied from the token, as the "other_prefix_1234"
  // row shows. Tokens of four characters or fewer appear whole. In the last row the four
  // characters kept take 4, 4, 2 and 1 bytes, so counting bytes would cut through an emoji.
  struct Row {
    const char* token;
    const char* masked;
  };
  const Row rows[] = {
      {"", "mcp_zv_\xE2\x80\xA6"},
      {"ab", "mcp_zv_\xE2\x80\xA6" "ab"},
      {"abcd", "mcp_zv_\xE2\x80\xA6" "abcd"},
      {"other_prefix_1234", "mcp_zv_\xE2\x80\xA6" "1234"},
      // Four characters, not four bytes: emoji stay whole.
      {"x\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xC3\xA9z", "mcp_zv_\xE2\x80\xA6\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xC3\xA9z"},
  };
  for (const auto& r : rows) EXPECT_EQ(commands::mask_proxy_token(r.token), r.masked) << r.token;
}

class StoredProxyToken : public ::testing::Test, protected testing_support::StateFixture {};

TEST_F(StoredProxyToken, TheFirstRevealMakesAndStoresItAndLaterOnesReturnIt) {
  auto first = commands::ensure_proxy_token(state);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = commands::ensure_proxy_token(state);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  // The lasting copy: a bundle with nothing but the token, readable by a fresh vault handle.
  secrets::SecretsStore again(dir / "secrets.enc", testing_support::fallback_key(dir));
  auto bundle = again.get("__proxy__");
  ASSERT_TRUE(bundle.ok() && bundle->has_value());
  secrets::SecretBundle expected;
  expected.bearer_token = *first;
  // The first star opens the result, the second the optional inside it. Comparing whole bundles
  // also shows that nothing else was stored.
  EXPECT_EQ(**bundle, expected);
}

TEST_F(StoredProxyToken, ABundleWithoutATokenIsReplacedByOneWithANewToken) {
  secrets::SecretBundle headers_only;
  headers_only.headers["X-A"] = "b";
  ASSERT_TRUE(state.secrets.lock()->set("__proxy__", headers_only).ok());
  auto token = commands::ensure_proxy_token(state);
  ASSERT_TRUE(token.ok()) << token.error();
  auto bundle = state.secrets.lock()->get("__proxy__");
  ASSERT_TRUE(bundle.ok() && bundle->has_value());
  EXPECT_EQ((*bundle)->bearer_token, *token);
  // The old bundle is replaced and not merged, so its headers are gone.
  EXPECT_TRUE((*bundle)->headers.empty());
}

TEST_F(StoredProxyToken, AVaultThatCannotBeWrittenFailsAndStoresNothing) {
  break_vault();
  auto token = commands::ensure_proxy_token(state);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().rfind("failed to store proxy token: io: ", 0), 0u) << token.error();
  // Repaired before the read, so that an empty answer means nothing was stored and not that the
  // vault could not be read.
  repair_vault();
  auto bundle = state.secrets.lock()->get("__proxy__");
  ASSERT_TRUE(bundle.ok());
  EXPECT_FALSE(bundle->has_value());
}

TEST_F(StoredProxyToken, OverlappingRevealsMakeOneToken) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each reference stays valid, and each
  // thread writes only its own slot and needs no lock.
  for (auto& slot : seen)
    threads.emplace_back([this, &slot] {
      auto t = commands::ensure_proxy_token(state);
      slot = t.ok() ? *t : "failed: " + t.error();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u) << seen[0];
  // Eight equal error texts would also form a set of one; the length shows that the shared value
  // is a token.
  EXPECT_EQ(seen[0].size(), 31u) << seen[0];
}

TEST_F(StoredProxyToken, RegeneratingStoresAndInstallsANewTokenAtOnce) {
  auto old = commands::ensure_proxy_token(state);
  ASSERT_TRUE(old.ok());
  // Gives the proxy the old token first, so the regeneration has something to replace there as
  // well as in the vault.
  state.proxy.set_token(*old, commands::vault_read_number(state));
  auto fresh = commands::proxy_token_regenerate(state);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_NE(*fresh, *old);
  EXPECT_EQ(state.proxy.token(), *fresh);
  EXPECT_EQ(*commands::ensure_proxy_token(state), *fresh);
}

TEST_F(StoredProxyToken, AFailedRegenerationKeepsTheOldTokenInBothPlaces) {
  auto old = commands::ensure_proxy_token(state);
  ASSERT_TRUE(old.ok());
  state.proxy.set_token(*old, commands::vault_read_number(state));
  break_vault();
  auto fresh = commands::proxy_token_regenerate(state);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().rfind("failed to store proxy token: io: ", 0), 0u) << fresh.error();
  repair_vault();
  // A new token must not reach the proxy when storing it failed, or clients given that token would
  // be refused after the next start.
  EXPECT_EQ(state.proxy.token(), *old);
  EXPECT_EQ(*commands::ensure_proxy_token(state), *old);
}

// A start reads the token, then resolves and binds before installing it; a regeneration in
// between must not be undone by that older read.
TEST_F(StoredProxyToken, AnInstallFromAReadOlderThanARegenerationIsDropped) {
  // The value carries the number of its read. The regeneration takes a later number, so the
  // install below comes with the lower one and is ignored.
  auto read_by_start = commands::ensure_proxy_token_numbered(state);
  ASSERT_TRUE(read_by_start.ok());
  auto fresh = commands::proxy_token_regenerate(state);
  ASSERT_TRUE(fresh.ok());
  state.proxy.set_token(read_by_start->value, read_by_start->order);
  EXPECT_EQ(state.proxy.token(), *fresh);
  // A later read installs as usual.
  state.proxy.set_token(std::nullopt, commands::vault_read_number(state));
  EXPECT_EQ(state.proxy.token(), std::nullopt);
}

}  // namespace
