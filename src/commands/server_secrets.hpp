#pragma once
// Turning the server dialog's secret values into a stored bundle and reading a server's
// stored bundle.

#include <optional>
#include <string_view>

#include "commands/app_state.hpp"
#include "secrets/bundle.hpp"
#include "secrets/secrets_input.hpp"

namespace commands {

// The server's new bundle: token, header values and environment values taken whole from
// the dialog (what it leaves out is deleted); OAuth credentials from a new sign-in, or
// else kept from the stored bundle, since the dialog never sees them.
secrets::SecretBundle merged_bundle(secrets::SecretsInput input, const std::optional<secrets::SecretBundle>& stored,
                                    std::optional<secrets::OAuthCreds> new_creds);

// The stored bundle of one server; empty when none is stored or the vault cannot be
// read (then logged as "failed to read secrets"). Takes the secrets lock alone.
secrets::SecretBundle bundle_for(AppState& state, std::string_view server_id);

}  // namespace commands
