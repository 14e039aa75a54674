// A release host's manifest and the signature it names are outside input: any bytes must
// read or be refused with a text, never crash. What reads keeps its promises: the version
// reads back from its own text, the address is https. Signature files built from the
// input's bytes must be refused under a key that never signed anything.
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "fuzz_check.hpp"
#include "http/client.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"

namespace {

using fuzz::check;
using namespace shell::updater;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A key with id 0 and a public key nobody holds the secret of (all zero bytes).
const PublicKey& stranger() {
  static const PublicKey key = [] {
    std::string file = "untrusted comment: minisign public key: 0000000000000000\n" +
                       base64("Ed" + std::string(40, '\0')) + "\n";
    auto k = PublicKey::parse(base64(file));
    check(k.ok());
    return *k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(text, "linux-x86_64");
  if (manifest) {
    auto again = Version::parse(manifest->version.to_string());
    check(again.ok() && *again == manifest->version);
    auto url = http::Url::parse(manifest->update.url);
    check(url.ok() && url->scheme == "https");
  }
  // The input as a signature file, as Base64 and raw; the payload is the input again.
  check(!verify_signature(stranger(), base64(text), text).ok());
  check(!verify_signature(stranger(), text, text).ok());
  (void)PublicKey::parse(text);
  (void)PublicKey::parse(base64(text));
  return 0;
}
