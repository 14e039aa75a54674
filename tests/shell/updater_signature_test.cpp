// The minisign check against signatures made in the test with a fresh key, and against
// each way a signature can be wrong.

#include "shell/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "update_signing.hpp"

namespace {

using shell::updater::PublicKey;
using shell::updater::verify_signature;
using updater_test::base64;
using updater_test::SignatureFields;
using updater_test::Signer;

// Makes keys and signatures with a test signer, passes them through the public key parser and the
// signature check, and compares the exact error texts. Good signatures come straight from the
// signer; bad ones start as good ones and have a field changed after signing, or are files with
// the wrong lines. The expected texts also pin down which check speaks first when several would
// fail. A key that does not parse is reported as a test failure here and replaced by an empty one,
// so the caller carries on.
PublicKey key_of(const Signer& signer) {
  auto key = PublicKey::parse(signer.public_key_setting());
  if (!key) ADD_FAILURE() << key.error();
  return key ? *key : PublicKey{};
}

TEST(UpdateSignature, KeyIdReadsAsMinisignPrintsIt) {
  // The bytes are printed last to first in upper-case hex: 0x01 comes first in the array and ends
  // the text, 0xef comes last and opens it.
  EXPECT_EQ(shell::updater::key_id_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}), "EFCDAB8967452301");
}

TEST(UpdateSignature, VerifiesBothAlgorithms) {
  Signer signer;
  PublicKey key = key_of(signer);
  // Covers an empty payload, one with a NUL inside, and a long one. The explicit length carries
  // the second past its NUL, where a plain literal would stop after "ELF".
  for (const std::string algorithm : {"ED", "Ed"})
    for (const std::string& payload : {std::string(), std::string("ELF\0\xff binary", 11), std::string(100000, 'x')}) {
      SCOPED_TRACE(algorithm + " / " + std::to_string(payload.size()));
      auto r = verify_signature(key, signer.fields(payload, algorithm).setting(), payload);
      EXPECT_TRUE(r.ok()) << r.error();
    }
}

TEST(UpdateSignature, RefusesEachWrongSignature) {
  Signer signer, other;
  PublicKey key = key_of(signer);
  const std::string payload = "the new program";
  const std::string mismatch = "update signature does not match the payload";
  const std::string global = "update signature's trusted comment does not match its global signature";
  const std::string layout =
      "invalid update signature: expected an untrusted comment, a signature, a trusted comment and a global signature";
  struct Case {
    std::string name;
    std::function<std::string()> signature;
    std::string payload;
    std::string expected;
  };
  // Returns a function that signs first and applies the change afterwards, so the signatures still
  // cover the old values. The signer and the payload are held by reference and must live until the
  // loop has called it.
  auto by = [&](const Signer& who, std::function<void(SignatureFields&)> change) {
    return [&who, change, &payload] {
      SignatureFields p = who.fields(payload);
      change(p);
      return p.setting();
    };
  };
  auto changed = [&](std::function<void(SignatureFields&)> change) { return by(signer, std::move(change)); };
  // Changes one bit and no length, so the field still passes the size checks and fails only in the
  // cryptographic one.
  auto flip = [](std::string& bytes, std::size_t i) { bytes[i] = static_cast<char>(bytes[i] ^ 0x01); };
  auto file = [](std::string text) { return [text] { return base64(text); }; };
  // The order of the checks shows in the rows. A foreign key id is named before any signature is
  // tried; under a borrowed id the payload signature fails first, although the global one was made
  // by the wrong key too. A swapped trusted comment leaves the payload signature good, so only the
  // global one can catch it. The signature line holds 2 + 8 + 64 = 74 bytes, and dropping one
  // gives 73.
  const std::vector<Case> cases = {
      {"tampered payload", changed([](SignatureFields&) {}), "the new programme", mismatch},
      {"signature bit flipped", changed([&](SignatureFields& p) { flip(p.signature, 17); }), payload, mismatch},
      {"prehashed signature labelled as plain", changed([](SignatureFields& p) { p.algorithm = "Ed"; }), payload,
       mismatch},
      {"signed by another key", by(other, [](SignatureFields&) {}), payload,
       "wrong key id: the update is signed by key " + other.key_id() + ", expected " + signer.key_id()},
      {"another key under this key's id",
       by(other, [&](SignatureFields& p) { p.key_id = signer.fields(payload).key_id; }), payload, mismatch},
      {"trusted comment swapped", changed([](SignatureFields& p) { p.trusted_comment = "timestamp:1\tfile:old"; }),
       payload, global},
      {"global signature bit flipped", changed([&](SignatureFields& p) { flip(p.global_signature, 3); }), payload,
       global},
      {"unknown algorithm", changed([](SignatureFields& p) { p.algorithm = "EX"; }), payload,
       "invalid update signature: unsupported signature algorithm"},
      {"short signature", changed([](SignatureFields& p) { p.signature.pop_back(); }), payload,
       "invalid update signature: the signature line is not 74 bytes of Base64"},
      {"short global signature", changed([](SignatureFields& p) { p.global_signature.resize(32); }), payload,
       "invalid update signature: the global signature line is not 64 bytes of Base64"},
      {"no untrusted comment", changed([](SignatureFields& p) { p.untrusted_comment = "comment: x"; }), payload, layout},
      {"not Base64", [] { return std::string("not base64!"); }, payload, "invalid update signature: not Base64"},
      {"empty", [] { return std::string(); }, payload, layout},
      {"two lines only", file("untrusted comment: x\nAAAA\n"), payload, layout},
      {"a fifth line", [&] { return base64(signer.fields(payload).file() + "extra\n"); }, payload, layout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_signature(key, c.signature(), c.payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

// Files written on another system may end their lines with "\r\n", and the last newline
// may be missing.
TEST(UpdateSignature, ToleratesCarriageReturnsAndAMissingLastNewline) {
  Signer signer;
  PublicKey key = key_of(signer);
  std::string file = signer.fields("payload").file();
  std::string crlf;
  // Only the line ends inside the file change; the outer Base64 is made afterwards and stays a
  // single unbroken text.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {crlf, file.substr(0, file.size() - 1)}) {
    auto r = verify_signature(key, base64(text), "payload");
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

TEST(UpdateSignature, ReadsOnlyAWellFormedPublicKey) {
  Signer signer;
  ASSERT_TRUE(PublicKey::parse(signer.public_key_setting()).ok());
  const std::string comment = "untrusted comment: minisign public key: 0000000000000000\n";
  // Filler of the right size: 2 + 8 + 32 = 42 bytes. Cutting it to 41 trips the length check,
  // while swapping the first two bytes for "EX" keeps 42 and trips the algorithm check.
  const std::string key_bytes = "Ed" + std::string(8, '\1') + std::string(32, '\2');
  struct Case {
    std::string setting, expected;
  };
  const std::string prefix = "invalid updater public key: ";
  const std::vector<Case> cases = {
      {"%%%", prefix + "not Base64"},
      {base64(comment), prefix + "expected a comment line and a key line"},
      {base64("comment: x\n" + base64(key_bytes) + "\n"), prefix + "expected a comment line and a key line"},
      {base64(comment + "!!\n"), prefix + "the key line is not Base64"},
      {base64(comment + base64(key_bytes.substr(0, 41)) + "\n"), prefix + "the key is not 42 bytes long"},
      {base64(comment + base64("EX" + key_bytes.substr(2)) + "\n"), prefix + "not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto r = PublicKey::parse(c.setting);
    // Parsing reports a bad setting through the result, so a wrong key never yields a usable
    // PublicKey.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  // The configured form: 152 characters of Base64, two lines of 56 once decoded.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);
}

}  // namespace
