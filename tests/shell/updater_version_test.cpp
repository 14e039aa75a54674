#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::updater::Version;

Version v(const std::string& text) {
  auto r = Version::parse(text);
  if (!r) ADD_FAILURE() << r.error();
  return r ? *r : Version{};
}

// Each version is above every one before it: the precedence chain of semantic versioning,
// numbers compared as numbers rather than text, and a release above its pre-releases.
TEST(UpdaterVersion, OrdersByPrecedence) {
  const std::vector<std::string> ascending = {
      "0.9.9",         "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.0.2",
      "1.0.3-rc.1",    "1.0.3",         "1.0.10",        "1.2.0",            "1.10.0",
      "2.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      auto c = v(ascending[i]) <=> v(ascending[j]);
      EXPECT_EQ(c < 0, i < j);
      EXPECT_EQ(c == 0, i == j);
    }
}

TEST(UpdaterVersion, LeadingVAndBuildMetadataDoNotCount) {
  EXPECT_TRUE(v("v1.0.3") == v("1.0.3"));
  EXPECT_TRUE(v("1.0.3+build.7") == v("1.0.3"));
  EXPECT_TRUE(v("1.0.3-rc.1+x") == v("1.0.3-rc.1"));
  EXPECT_EQ(v("v1.0.3-rc.1+b.2").to_string(), "1.0.3-rc.1+b.2");
  // A numeric identifier beyond 64 bits still compares as a number.
  EXPECT_TRUE(v("1.0.0-99999999999999999999") > v("1.0.0-9"));
}

TEST(UpdaterVersion, RefusesWhatIsNoVersion) {
  for (const std::string text :
       {"", "v", "1", "1.0", "1.0.2.3", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0-a_b",
        "vv1.0.0", " 1.0.0", "1.0.0 ", "V1.0.0", "1.0.x", "-1.0.0", "1.0.0-rc.1+", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(text);
    auto r = Version::parse(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid version `" + text + "`");
  }
}

}  // namespace
