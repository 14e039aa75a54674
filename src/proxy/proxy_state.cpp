#include "proxy/proxy_state.hpp"

namespace proxy {

void ProxyInner::emit(ProxyEvent event) {
  auto sink = events.lock();
  (void)sink->send(std::move(event));  // a closed or missing sink drops it
}

BoundAddr ProxyInner::status_addr() {
  if (auto addr = *active_addr.lock()) return *addr;
  const store::ProxyConfig defaults;
  return {defaults.effective_host(), defaults.port};
}

ProxyState::ProxyState(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking)
    : inner_(std::make_shared<ProxyInner>(std::move(executor), std::move(blocking))) {}

std::vector<ServerRoute> ProxyState::routes() const { return inner_->routes.lock()->value; }

void ProxyState::set_routes(std::vector<ServerRoute> routes, std::uint64_t order) const {
  auto table = inner_->routes.lock();
  if (order < table->order) return;
  *table = {std::move(routes), order};
}

std::optional<std::string> ProxyState::token() const { return inner_->token.lock()->value; }

void ProxyState::set_token(std::optional<std::string> token, std::uint64_t order) const {
  auto slot = inner_->token.lock();
  if (order < slot->order) return;
  *slot = {std::move(token), order};
}

void ProxyState::set_event_sink(rt::Sender<ProxyEvent> sender) const {
  rt::Sender<ProxyEvent> previous;
  {
    auto sink = inner_->events.lock();
    previous = std::exchange(*sink, std::move(sender));
  }
  // The previous sender goes here, outside the lock: dropping the last one closes its channel.
}

void ProxyState::set_handler_maker(HandlerMaker maker) const { *inner_->maker.lock() = std::move(maker); }

HandlerMaker ProxyState::handler_maker() const { return *inner_->maker.lock(); }

std::optional<BoundAddr> ProxyState::active_addr() const { return *inner_->active_addr.lock(); }

boost::asio::awaitable<bool> ProxyState::is_running() const {
  auto inner = inner_;
  auto guard = co_await inner->running_lock.lock();
  co_return inner->running.has_value();
}

std::uint64_t ProxyState::push_flow(FlowEntry entry) const {
  entry.req_json = cap_body_counted(std::move(entry.req_json)).text;
  entry.res_json = cap_body_counted(std::move(entry.res_json)).text;
  FlowSummary summary;
  {
    auto log = inner_->flows.lock();
    entry.id = ++log->next_id;
    summary = entry.summary();
    log->entries.push_back(std::move(entry));
    while (log->entries.size() > kFlowsKept) log->entries.pop_front();
  }
  const std::uint64_t id = summary.id;
  inner_->emit(FlowEvent{std::move(summary)});
  return id;
}

std::vector<FlowSummary> ProxyState::flows() const {
  auto log = inner_->flows.lock();
  std::vector<FlowSummary> out;
  out.reserve(log->entries.size());
  for (const auto& e : log->entries) out.push_back(e.summary());
  return out;
}

std::optional<FlowEntry> ProxyState::flow_detail(std::uint64_t id) const {
  auto log = inner_->flows.lock();
  // Ids rise from front to back, so the entry sits at a known distance from the front.
  if (log->entries.empty() || id < log->entries.front().id || id > log->entries.back().id) return std::nullopt;
  const auto& e = log->entries[id - log->entries.front().id];
  if (e.id != id) return std::nullopt;
  return e;
}

void ProxyState::clear_flows() const { inner_->flows.lock()->entries.clear(); }

}  // namespace proxy
