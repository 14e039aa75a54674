#pragma once
// Handing the credentials of a finished sign-in to the server commands, once.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "oauth/flows.hpp"

namespace commands {

// The credentials of a finished sign-in, read for one save without being taken: the
// sign-in keeps them until spend(), which the save calls once the server and its secrets
// are stored, so a save that fails leaves them for a retry with the same flow id. While a
// claim holds a sign-in, another save that names it is refused as if they were taken.
// Move-only; the hold ends with the claim.
class FlowClaim {
 public:
  FlowClaim() = default;  // no flow id given: no credentials
  FlowClaim(AppState& state, std::string flow_id, secrets::OAuthCreds creds);
  FlowClaim(FlowClaim&& other) noexcept;
  FlowClaim& operator=(FlowClaim&& other) noexcept;
  FlowClaim(const FlowClaim&) = delete;
  FlowClaim& operator=(const FlowClaim&) = delete;
  ~FlowClaim();

  const std::optional<secrets::OAuthCreds>& creds() const { return creds_; }
  // Takes the sign-in out of the registry; nothing to do without one.
  boost::asio::awaitable<void> spend() const;

 private:
  void release() noexcept;

  AppState* state_ = nullptr;  // set while a sign-in is held
  std::string flow_id_;
  std::optional<secrets::OAuthCreds> creds_;
};

// No flow id: an empty claim, the registry untouched. A finished sign-in not held by
// another save is claimed; a failed one is removed and reported; a pending, unknown or
// held one is refused with kSignInNotCompleted.
boost::asio::awaitable<CommandResult<FlowClaim>> claim_flow_creds(AppState& state, std::optional<std::string> flow_id);

inline constexpr const char* kSignInNotCompleted =
    "authorization not completed \xE2\x80\x94 finish the sign-in in the browser first";

}  // namespace commands
