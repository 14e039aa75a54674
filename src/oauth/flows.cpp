#include "oauth/flows.hpp"

namespace oauth {

boost::asio::awaitable<void> OAuthFlows::cancel(std::string flow_id) {
  std::optional<FlowSlot> removed;
  {
    auto guard = co_await mutex.lock();
    auto it = flows.find(flow_id);
    if (it == flows.end()) co_return;
    removed = std::move(it->second);
    flows.erase(it);
  }
  if (auto* pending = std::get_if<FlowSlot::Pending>(&removed->state); pending && pending->task)
    pending->task->abort();
}

}  // namespace oauth
