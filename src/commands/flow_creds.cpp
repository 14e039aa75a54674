#include "commands/flow_creds.hpp"

namespace commands {

boost::asio::awaitable<CommandResult<std::optional<secrets::OAuthCreds>>> resolve_flow_creds(
    oauth::OAuthFlows flows, std::optional<std::string> flow_id) {
  using R = CommandResult<std::optional<secrets::OAuthCreds>>;
  if (!flow_id) co_return R(std::optional<secrets::OAuthCreds>());
  auto registry = flows.shared_registry();
  auto guard = co_await registry->mutex.lock();
  auto it = registry->flows.find(*flow_id);
  if (it == registry->flows.end() || std::holds_alternative<oauth::FlowSlot::Pending>(it->second.state))
    co_return rt::err(std::string(kSignInNotCompleted));
  if (auto* failed = std::get_if<oauth::FlowSlot::Failed>(&it->second.state)) {
    std::string text = "authorization not completed: " + failed->message;
    registry->flows.erase(it);
    co_return rt::err(std::move(text));
  }
  secrets::OAuthCreds creds = std::move(std::get<oauth::FlowSlot::Done>(it->second.state).creds);
  registry->flows.erase(it);
  co_return R(std::optional<secrets::OAuthCreds>(std::move(creds)));
}

}  // namespace commands
