#pragma once
// The keychain of a Linux desktop: the Secret Service on the D-Bus session bus
// (gnome-keyring, KeePassXC, ...), reached through libsecret.

#include <memory>
#include <string>
#include <string_view>

#include "keychain/keychain.hpp"

namespace keychain {

// Entries are items with the attributes "service" and "username". Items written by other
// programs with the same two attributes are found too, whatever schema they carry.
// Every call blocks on D-Bus; an unlock may wait for the user to answer a prompt.
class SecretServiceClient : public Client {
 public:
  // Fails for an empty name, or one with a NUL byte or invalid UTF-8: D-Bus cannot carry it.
  rt::Result<std::unique_ptr<Entry>, std::string> entry(std::string_view service, std::string_view user) override;
};

}  // namespace keychain
