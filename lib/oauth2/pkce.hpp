#pragma once
// PKCE (RFC 7636, method S256) and the random values of an authorization request.

#include <cstddef>
#include <string>
#include <string_view>

namespace oauth2 {

// Base64url without padding (RFC 4648 section 5), as PKCE and JWTs write it.
std::string base64url(std::string_view bytes);

// `bytes` random bytes from the system's generator, in base64url.
std::string random_token(std::size_t bytes);

// BASE64URL(SHA-256(verifier)).
std::string s256_challenge(std::string_view verifier);

struct Pkce {
  std::string verifier;   // 43 characters: 32 random bytes
  std::string challenge;  // s256_challenge(verifier)
};

Pkce make_pkce();

}  // namespace oauth2
