#pragma once
// The desktop keychain as the application needs it: one entry per (service, user)
// holding a secret text. Client and Entry are interfaces so that rows a real keychain
// cannot produce on demand can be shown with a small fake.

#include <memory>
#include <string>
#include <string_view>

#include "rt/result.hpp"

namespace keychain {

struct Error {
  enum class Kind {
    NoEntry,  // the keychain answered and holds no entry for (service, user)
    Failure,  // anything else: unreachable, locked and not unlocked, not text, ...
  };
  Kind kind;
  std::string message;  // never holds the secret
};

class Entry {
 public:
  virtual ~Entry() = default;
  // The entry's secret text. An entry that exists but is locked and cannot be unlocked
  // is a Failure, never NoEntry.
  virtual rt::Result<std::string, Error> get_password() = 0;
  // Stores (creating or replacing) the entry's secret text; the error is a display text.
  virtual rt::Result<void, std::string> set_password(std::string_view secret) = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // A handle for (service, user). Touches no keychain; fails only for unusable names.
  virtual rt::Result<std::unique_ptr<Entry>, std::string> entry(std::string_view service, std::string_view user) = 0;
};

}  // namespace keychain
