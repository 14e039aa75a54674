#pragma once
#include <string>

namespace secrets {

// Failure of the secrets file or of the master key. The display text never holds a
// secret value.
struct SecretsError {
  enum class Kind { Io, Crypto, Json, Key };
  Kind kind;
  std::string text;

  // "io: ", "crypto: ", "json: " or "key: " followed by the text.
  std::string display() const;

  static SecretsError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static SecretsError io_errno(int err);
  static SecretsError crypto(std::string t) { return {Kind::Crypto, std::move(t)}; }
  static SecretsError json(std::string t) { return {Kind::Json, std::move(t)}; }
  static SecretsError key(std::string t) { return {Kind::Key, std::move(t)}; }
};

}  // namespace secrets
