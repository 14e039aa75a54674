#pragma once
// Checking an update's minisign signature. Both the public key and the signature travel
// as Base64 of their whole minisign file:
//   key file        "untrusted comment: ...\n" + Base64("Ed" + key id(8) + Ed25519 key(32)) + "\n"
//   signature file  "untrusted comment: ...\n" + Base64(algorithm(2) + key id(8) + signature(64)) + "\n"
//                   + "trusted comment: {text}\n" + Base64(global signature(64)) + "\n"
// Algorithm "Ed" signs the payload itself, "ED" its BLAKE2b-512 hash. The global signature
// covers the signature and the trusted comment's text, so the comment cannot be swapped.
// Written here rather than taken from a signing tool: the check is a few dozen lines over
// libsodium, and the updater must not pull in a second crypto stack for it.

#include <array>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace shell::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};

  // `setting`: Base64 of the whole key file. Texts begin "invalid updater public key: ".
  static rt::Result<PublicKey, std::string> parse(std::string_view setting);
};

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in upper
// case hexadecimal (the form the key file's comment line shows).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Checks `signature` (Base64 of the whole signature file) over `payload`; succeeds only
// when the signature and the global signature both verify under `key`. Texts:
//   "invalid update signature: {what}"                     (not a minisign signature)
//   "wrong key id: the update is signed by key {X}, expected {Y}"
//   "update signature does not match the payload"
//   "update signature's trusted comment does not match its global signature"
// Thread-safe; the inputs are public values and may appear in texts only as key ids.
rt::Result<void, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                               std::string_view payload);

}  // namespace shell::updater
