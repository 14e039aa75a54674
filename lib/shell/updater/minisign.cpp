/*
 * Decodes minisign key and signature files and checks a payload against them with libsodium. Both
 * kinds of file are unwrapped the same way: outer Base64, a fixed number of lines, then Base64
 * again for the binary lines. Verification first settles format, algorithm and key id, then checks
 * the payload's signature, and last the global signature that binds the trusted comment. The first
 * failing step decides the error text.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Standard Base64 with padding, nothing else allowed (no white space, no trailing text).
std::optional<std::string> from_base64(std::string_view text) {
  // Room for three bytes per four characters, with three to spare: 8 characters decode to at most
  // 6 bytes and get 9.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                             nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // With an end pointer given, the decoder may stop at a foreign character and still report
  // success, so the end must also be the end of the text.
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\r\n" tolerated); a file must hold exactly
// `count` lines, the last one optionally unterminated.
std::optional<std::vector<std::string_view>> split_lines(std::string_view file, std::size_t count) {
  // The lines are views into `file`, so the caller has to keep the decoded text alive while using
  // them.
  std::vector<std::string_view> lines;
  // Reads at most one line beyond `count`, enough to tell that there are too many: with a count of
  // 2, a third line ends the loop and is refused below.
  while (!file.empty() && lines.size() <= count) {
    auto nl = file.find('\n');
    std::string_view line = file.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    file = nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1);
  }
  if (lines.size() != count || !file.empty()) return std::nullopt;
  return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += kHex[*it >> 4];
    s += kHex[*it & 0xF];
  }
  return s;
}

rt::Result<PublicKey, std::string> PublicKey::parse(std::string_view setting) {
  auto invalid = [](std::string_view what) { return rt::err("invalid updater public key: " + std::string(what)); };
  auto file = from_base64(setting);
  if (!file) return invalid("not Base64");
  auto lines = split_lines(*file, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted)) return invalid("expected a comment line and a key line");
  auto blob = from_base64((*lines)[1]);
  if (!blob) return invalid("the key line is not Base64");
  // 2 bytes of algorithm, 8 of key id and 32 of key. The fixed offsets used below rely on this
  // check.
  if (blob->size() != 42) return invalid("the key is not 42 bytes long");
  if (!blob->starts_with("Ed")) return invalid("not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes(*blob) + 2, 8, key.key_id.begin());
  std::copy_n(bytes(*blob) + 10, 32, key.key.begin());
  return key;
}

rt::Result<void, std::string> verify_signature(const PublicKey& key, std::string_view signature,
                                               std::string_view payload) {
  auto invalid = [](std::string_view what) { return rt::err("invalid update signature: " + std::string(what)); };
  // Only a negative result is a failure; a repeated call returns 1, so calling this on each check
  // is fine.
  if (sodium_init() < 0) return rt::err(std::string("libsodium could not be initialised"));
  auto file = from_base64(signature);
  if (!file) return invalid("not Base64");
  auto lines = split_lines(*file, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted))
    return invalid("expected an untrusted comment, a signature, a trusted comment and a global signature");
  auto blob = from_base64((*lines)[1]);
  if (!blob || blob->size() != 74) return invalid("the signature line is not 74 bytes of Base64");
  auto global = from_base64((*lines)[3]);
  if (!global || global->size() != 64) return invalid("the global signature line is not 64 bytes of Base64");

  std::string_view algorithm = std::string_view(*blob).substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return invalid("unsupported signature algorithm");
  std::array<unsigned char, 8> signer{};
  std::copy_n(bytes(*blob) + 2, 8, signer.begin());
  // The id is only a label and proves nothing, but comparing it first gives a clearer text than a
  // failed signature would.
  if (signer != key.key_id)
    return rt::err("wrong key id: the update is signed by key " + key_id_text(signer) + ", expected " +
                   key_id_text(key.key_id));

  const unsigned char* sig = bytes(*blob) + 10;
  int rc;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(), bytes(payload), payload.size(), nullptr, 0);
    // The signed message here is the 64-byte hash, not the payload.
    rc = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig, bytes(payload), payload.size(), key.key.data());
  }
  if (rc != 0) return rt::err(std::string("update signature does not match the payload"));

  // The global signature covers the 64 raw signature bytes followed by the comment's text, without
  // its prefix or line end: for "trusted comment: abc" that is 67 bytes.
  std::string trusted(std::string_view(*blob).substr(10, 64));
  trusted += (*lines)[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(bytes(*global), bytes(trusted), trusted.size(), key.key.data()) != 0)
    return rt::err(std::string("update signature's trusted comment does not match its global signature"));
  return {};
}

}  // namespace shell::updater
