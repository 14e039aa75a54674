#pragma once
// The vault: every server's secret values in "secrets.enc", a 24-byte random nonce
// followed by the XChaCha20-Poly1305 encryption (no associated data) of the compact
// JSON map from id to SecretBundle. No cache: each operation reads and decrypts the
// whole file, each change re-encrypts and rewrites it through a rename.
//
// Not thread-safe: callers hold the application's secrets lock for every call.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "rt/result.hpp"
#include "secrets/bundle.hpp"
#include "secrets/secrets_error.hpp"

namespace secrets {

using MasterKey = std::array<std::uint8_t, 32>;

class SecretsStore {
 public:
  // Touches no file; the file is first read by the first operation.
  SecretsStore(std::filesystem::path path, const MasterKey& key);
  SecretsStore(SecretsStore&& other) noexcept;
  SecretsStore& operator=(SecretsStore&&) = delete;
  SecretsStore(const SecretsStore&) = delete;
  SecretsStore& operator=(const SecretsStore&) = delete;
  // Overwrites the key with zeros.
  ~SecretsStore();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path temp_path() const;
  std::filesystem::path backup_path() const;

  rt::Result<std::optional<SecretBundle>, SecretsError> get(std::string_view id);
  // Stores a copy of the bundle under the id, replacing what was there.
  rt::Result<void, SecretsError> set(std::string_view id, const SecretBundle& bundle);
  // An id that is not stored is no error and writes nothing.
  rt::Result<void, SecretsError> remove(std::string_view id);

  // The whole map. A missing file is an empty map. A file whose content is bad (shorter
  // than the nonce, fails to authenticate, does not parse) is set aside, one line goes
  // to standard error and the map is empty. Any other read failure is an "io: " error
  // and changes nothing, so a passing fault never costs the other servers' secrets.
  rt::Result<SecretMap, SecretsError> load_map();
  rt::Result<void, SecretsError> save_map(const SecretMap& map);

 private:
  void quarantine();

  std::filesystem::path path_;
  MasterKey key_;
};

}  // namespace secrets
