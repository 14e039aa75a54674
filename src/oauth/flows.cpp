#include "oauth/flows.hpp"

namespace oauth {

namespace {

// Holds the registry itself: the handle it came from may be a temporary.
boost::asio::awaitable<void> cancel_in(std::shared_ptr<OAuthFlows::Registry> registry, std::string flow_id) {
  std::optional<FlowSlot> removed;
  {
    auto guard = co_await registry->mutex.lock();
    auto it = registry->flows.find(flow_id);
    if (it == registry->flows.end()) co_return;
    removed = std::move(it->second);
    registry->flows.erase(it);
  }
  auto* pending = std::get_if<FlowSlot::Pending>(&removed->state);
  if (!pending || !pending->task) co_return;
  pending->task->abort();
  // Its callback listener goes with the task: once the cancel returns, the address is closed.
  auto ended = co_await pending->task->join();
  (void)ended;
}

boost::asio::awaitable<std::optional<FlowSlot>> peek_in(std::shared_ptr<OAuthFlows::Registry> registry,
                                                        std::string flow_id) {
  auto guard = co_await registry->mutex.lock();
  auto it = registry->flows.find(flow_id);
  if (it == registry->flows.end()) co_return std::nullopt;
  co_return it->second;
}

}  // namespace

boost::asio::awaitable<std::optional<FlowSlot>> OAuthFlows::peek(std::string flow_id) const {
  return peek_in(registry_, std::move(flow_id));
}

boost::asio::awaitable<void> OAuthFlows::cancel(std::string flow_id) const {
  return cancel_in(registry_, std::move(flow_id));
}

}  // namespace oauth
