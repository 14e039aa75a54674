#include "secrets/secrets_error.hpp"

#include <cstring>

namespace secrets {

std::string SecretsError::display() const {
  switch (kind) {
    case Kind::Io: return "io: " + text;
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Json: return "json: " + text;
    case Kind::Key: return "key: " + text;
  }
  return text;
}

SecretsError SecretsError::io_errno(int err) {
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace secrets
