#pragma once
// Where the vault's 32-byte master key comes from: the desktop keychain (service = the
// application identifier, user "master-key", the key in standard Base64), with the file
// "master.key" (32 raw bytes, mode 0600) where the keychain cannot be used.

#include <filesystem>
#include <optional>

#include "keychain/keychain.hpp"
#include "rt/result.hpp"
#include "secrets/secrets_error.hpp"
#include "secrets/secrets_store.hpp"

namespace secrets {

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  virtual rt::Result<MasterKey, SecretsError> load_or_create() = 0;
};

class KeychainKeyProvider : public KeyProvider {
 public:
  // `vault` is the path of "secrets.enc": while no vault exists, no key can be orphaned,
  // so an unusable keychain then falls back to a new key file instead of failing.
  KeychainKeyProvider(std::string service, std::filesystem::path fallback, std::filesystem::path vault,
                      keychain::Client& client)
      : service_(std::move(service)), fallback_(std::move(fallback)), vault_(std::move(vault)), client_(client) {}

  rt::Result<MasterKey, SecretsError> load_or_create() override;

  // The key in the file; nothing when the file does not exist.
  static rt::Result<std::optional<MasterKey>, SecretsError> read_fallback(const std::filesystem::path& path);
  // Creates the file with the key, atomically and exclusively; when another writer got
  // there first, its key is the result and `key` is discarded.
  static rt::Result<MasterKey, SecretsError> persist_fallback(const std::filesystem::path& path, const MasterKey& key);

 private:
  rt::Result<MasterKey, SecretsError> from_fallback_or_new();
  bool vault_may_exist() const;

  std::string service_;
  std::filesystem::path fallback_;
  std::filesystem::path vault_;
  keychain::Client& client_;
};

// Strict standard Base64 (RFC 4648 alphabet, exact "=" padding, nothing else allowed).
std::string base64_encode(const std::uint8_t* data, std::size_t len);
rt::Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace secrets
