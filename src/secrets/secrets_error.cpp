/*
 * Builds the texts of secrets failures, with a prefix chosen by kind.
 */
#include "secrets/secrets_error.hpp"

#include "rt/os_error.hpp"

namespace secrets {

std::string SecretsError::display() const {
  switch (kind) {
    case Kind::Io: return "io: " + text;
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Json: return "json: " + text;
    case Kind::Key: return "key: " + text;
  }
  // Reached only if `kind` holds a value outside the enum.
  return text;
}

SecretsError SecretsError::io_errno(int err) {
  return io(rt::os_error_text(err));
}

}  // namespace secrets
