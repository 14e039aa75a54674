/*
 * Checks the PKCE and form encoders against fixed inputs and outputs, and the generated verifiers
 * by their properties. Generated pairs are checked with s256_challenge itself, so that comparison
 * shows that verifier and challenge belong together; the fixed vector is what pins the digest and
 * its encoding.
 */
#include "oauth2/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

#include "oauth2/form.hpp"

namespace {

TEST(Pkce, TheS256ChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(oauth2::s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
  EXPECT_EQ(oauth2::base64url(""), "");
  EXPECT_EQ(oauth2::base64url("f"), "Zg");
  EXPECT_EQ(oauth2::base64url("fo"), "Zm8");
  EXPECT_EQ(oauth2::base64url("foo"), "Zm9v");
  EXPECT_EQ(oauth2::base64url("\xfb\xff\xbf"), "-_-_");  // "+/+/" in the standard alphabet
}

TEST(Pkce, EachVerifierIsFresh43CharactersWithItsOwnChallenge) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    oauth2::Pkce p = oauth2::make_pkce();
    // 256 bits at six bits a character need 43 characters, the last of them carrying four bits.
    EXPECT_EQ(p.verifier.size(), 43u);  // 32 bytes
    EXPECT_EQ(p.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(p.challenge, oauth2::s256_challenge(p.verifier));
    seen.insert(p.verifier);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Form, EverythingButUnreservedBytesIsEscaped) {
  EXPECT_EQ(oauth2::percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(oauth2::percent_encode("http://127.0.0.1:8/cb?x=1&y"), "http%3A%2F%2F127.0.0.1%3A8%2Fcb%3Fx%3D1%26y");
  EXPECT_EQ(oauth2::percent_encode("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(oauth2::percent_encode("\xc3\xa9"), "%C3%A9");
  // An empty value keeps its equals sign, and one inside a name is escaped so it cannot pass for
  // the separator.
  EXPECT_EQ(oauth2::form_encode({{"grant_type", "refresh_token"}, {"scope", "a b"}, {"k=", ""}}),
            "grant_type=refresh_token&scope=a%20b&k%3D=");
}

}  // namespace
