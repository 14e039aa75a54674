#pragma once
// Test signing for the updater: a fresh Ed25519 key per Signer, and the minisign key and
// signature files written out here, so a test can also write them wrong on purpose.

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/updater/minisign.hpp"

namespace updater_test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

template <std::size_t N>
std::string text_of(const std::array<unsigned char, N>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// The fields of a signature file, as the signer made them; a test may change any.
struct SignatureFields {
  std::string untrusted_comment = "untrusted comment: signature from minisign secret key";
  std::string algorithm;  // "Ed" or "ED"
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes

  std::string file() const {
    return untrusted_comment + "\n" + base64(algorithm + key_id + signature) + "\n" + "trusted comment: " +
           trusted_comment + "\n" + base64(global_signature) + "\n";
  }
  // Base64 of the whole file, as a manifest carries it.
  std::string setting() const { return base64(file()); }
};

class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Base64 of the whole public key file.
  std::string public_key_setting() const {
    std::string file = "untrusted comment: minisign public key: " + shell::updater::key_id_text(key_id_) + "\n" +
                       base64("Ed" + text_of(key_id_) + text_of(public_key_)) + "\n";
    return base64(file);
  }

  // "ED" signs the BLAKE2b-512 hash of the payload, "Ed" the payload itself.
  SignatureFields fields(std::string_view payload, std::string algorithm = "ED",
                       std::string trusted_comment = "timestamp:1764547200\tfile:zarvo") const {
    SignatureFields p;
    p.algorithm = algorithm;
    p.key_id = text_of(key_id_);
    p.trusted_comment = trusted_comment;
    std::string message(payload);
    if (algorithm == "ED") {
      std::array<unsigned char, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size(), nullptr, 0);
      message = text_of(hash);
    }
    p.signature = sign(message);
    p.global_signature = sign(p.signature + p.trusted_comment);
    return p;
  }

  std::string sign_setting(std::string_view payload) const { return fields(payload).setting(); }
  std::string key_id() const { return shell::updater::key_id_text(key_id_); }

 private:
  std::string sign(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return text_of(sig);
  }

  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace updater_test
