#include "commands/flow_creds.hpp"

namespace commands {

FlowClaim::FlowClaim(AppState& state, std::string flow_id, secrets::OAuthCreds creds)
    : state_(&state), flow_id_(std::move(flow_id)), creds_(std::move(creds)) {}

FlowClaim::FlowClaim(FlowClaim&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      flow_id_(std::move(other.flow_id_)),
      creds_(std::move(other.creds_)) {}

FlowClaim& FlowClaim::operator=(FlowClaim&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, nullptr);
    flow_id_ = std::move(other.flow_id_);
    creds_ = std::move(other.creds_);
  }
  return *this;
}

FlowClaim::~FlowClaim() { release(); }

void FlowClaim::release() noexcept {
  if (!state_) return;
  // Must not throw: a poisoned set keeps the hold, which only refuses later saves.
  try {
    state_->held_flows.lock()->erase(flow_id_);
  } catch (const rt::PoisonedLock&) {
  }
  state_ = nullptr;
}

boost::asio::awaitable<void> FlowClaim::spend() const {
  if (state_) co_await state_->oauth.cancel(flow_id_);
}

boost::asio::awaitable<CommandResult<FlowClaim>> claim_flow_creds(AppState& state, std::optional<std::string> flow_id) {
  if (!flow_id) co_return FlowClaim();
  auto registry = state.oauth.shared_registry();
  auto guard = co_await registry->mutex.lock();
  auto it = registry->flows.find(*flow_id);
  if (it == registry->flows.end() || std::holds_alternative<oauth::FlowSlot::Pending>(it->second.state))
    co_return rt::err(std::string(kSignInNotCompleted));
  if (auto* failed = std::get_if<oauth::FlowSlot::Failed>(&it->second.state)) {
    std::string text = "authorization not completed: " + failed->message;
    registry->flows.erase(it);
    co_return rt::err(std::move(text));
  }
  // Under the registry's lock, so two saves cannot both see the sign-in free.
  if (!state.held_flows.lock()->insert(*flow_id).second) co_return rt::err(std::string(kSignInNotCompleted));
  const secrets::OAuthCreds& creds = std::get<oauth::FlowSlot::Done>(it->second.state).creds;
  co_return FlowClaim(state, *flow_id, creds);
}

}  // namespace commands
