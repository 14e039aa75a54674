/*
 * Makes random tokens and PKCE pairs with libsodium. make_pkce() draws the verifier through
 * random_token() and hashes it with s256_challenge(); both results are written by base64url().
 */
#include "oauth2/pkce.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace oauth2 {
namespace {

void ensure_sodium() {
  // Idempotent and thread-safe; without it the generator may not be seeded.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string base64url(std::string_view bytes) {
  ensure_sodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length counts a terminating NUL: 32 bytes need 43 characters plus one. The resize below
  // cuts it off.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.find('\0'));
  return out;
}

std::string random_token(std::size_t bytes) {
  ensure_sodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string out = base64url(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  // Wipes only the raw bytes; the encoded token lives on in `out`.
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Hashes the verifier's base64url text, not the random bytes behind it.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce make_pkce() {
  Pkce p;
  p.verifier = random_token(32);
  p.challenge = s256_challenge(p.verifier);
  return p;
}

}  // namespace oauth2
