/*
 * Reads and changes the proxy's shared state through handles to one block, handing out copies so
 * that callers work on them with no lock held. A finished exchange enters at record_flow, which
 * cuts the texts already made and queues a job. That job makes the late texts, counts tokens and
 * calls push_flow, which stores the entry and emits its summary. Relayed requests join the same
 * path through record_passthrough_flow. Routes and token take a write only when its order is not
 * older than the one in place, and notifications for clients go on to the downstream registry.
 */
#include "proxy/proxy_state.hpp"

#include "tokens/tokens.hpp"

namespace proxy {

void ProxyInner::emit(ProxyEvent event) {
  // Sent outside the lock: a flow wakes the pump on this thread, which may run it at once.
  const rt::Sender<ProxyEvent> sink = *events.lock();
  // A closed or missing sink drops it; a full one drops a flow (the page re-reads the log).
  // Flows come from the recorder, which holds no lock while it stores them.
  if (std::holds_alternative<FlowEvent>(event)) (void)sink.offer(std::move(event), rt::Wake::here);
  else (void)sink.send(std::move(event));
}

BoundAddr ProxyInner::status_addr() {
  // The optional is copied out and the lock let go before the test, so the return runs without it.
  // Until a first address is set, host and port come from a default configuration.
  if (auto addr = *active_addr.lock()) return *addr;
  const store::ProxyConfig defaults;
  return {defaults.effective_host(), defaults.port};
}

ProxyState::ProxyState(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking)
    : inner_(std::make_shared<ProxyInner>(std::move(executor), std::move(blocking))) {}

std::vector<ServerRoute> ProxyState::routes() const { return inner_->routes.lock()->value; }

void ProxyState::set_routes(std::vector<ServerRoute> routes, std::uint64_t order) const {
  auto table = inner_->routes.lock();
  // An equal order still replaces the table: with 7 in place, 6 is dropped while 7 or 8 is
  // installed. Check and write share one lock, so no other install can come between them.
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

// Returned as a copy, so the maker is called with its lock free and a later replacement does not
// disturb a caller that already has one.
HandlerMaker ProxyState::handler_maker() const { return *inner_->maker.lock(); }

std::optional<BoundAddr> ProxyState::active_addr() const { return *inner_->active_addr.lock(); }

boost::asio::awaitable<bool> ProxyState::is_running() const {
  // The coroutine's own reference keeps the block alive while it waits, even if this handle is
  // gone by then. Declared before the guard, it is also released after it, so the mutex outlives
  // its unlocking.
  auto inner = inner_;
  auto guard = co_await inner->running_lock.lock();
  co_return inner->running.has_value();
}

std::uint64_t ProxyState::push_flow(FlowEntry entry) const {
  entry.req_json = cap_body_counted(std::move(entry.req_json)).text;
  entry.res_json = cap_body_counted(std::move(entry.res_json)).text;
  // The log's lock ends with this statement, before emit takes the sink's lock. The id is read
  // next because the summary is then moved into the event.
  FlowSummary summary = inner_->flows.lock()->store(std::move(entry));
  const std::uint64_t id = summary.id;
  FlowEvent event{std::move(summary), inner_->recorder->not_recorded()};
  inner_->emit(std::move(event));
  return id;
}

void ProxyState::record_flow(FlowEntry entry, CutChars cut_before) const {
  // Two empty late texts have no render function, so both bodies count as ready and are cut at
  // once.
  record_flow(std::move(entry), cut_before, {}, {});
}

void ProxyState::record_flow(FlowEntry entry, CutChars cut_before, LateText request, LateText response) const {
  // Cut here, so a waiting flow holds no more than the log keeps of it.
  if (!request.render) {
    auto capped = cap_body_counted(std::move(entry.req_json));
    entry.req_json = std::move(capped.text);
    cut_before.request += capped.dropped_chars;
  }
  if (!response.render) {
    auto capped = cap_body_counted(std::move(entry.res_json));
    entry.res_json = std::move(capped.text);
    cut_before.response += capped.dropped_chars;
  }
  // Must come before the entry is moved away on the next line. A late text is not made yet, so it
  // counts with the bytes it declares.
  const std::size_t bytes = waiting_bytes(entry) + request.bytes + response.bytes;
  auto e = std::make_shared<FlowEntry>(std::move(entry));
  // A waiting job must not hold the proxy it sits in: a job left when the pool is gone would
  // keep both alive for good.
  std::weak_ptr<ProxyInner> weak = inner_;
  (void)inner_->recorder->enqueue(
      [weak, e, cut = cut_before, request = std::move(request), response = std::move(response)]() mutable {
        // The proxy is held only while the job runs; if it is gone by now, the flow is discarded
        // without making its texts.
        auto inner = weak.lock();
        if (!inner) return;
        auto late = [](LateText& text, std::string& into, std::uint64_t& dropped) {
          if (!text.render) return;
          CappedBody body = text.render();
          text.render = nullptr;  // what it was made from goes now
          // A made text may arrive already shortened and is cut again here, so both losses are
          // added: 100 characters dropped by the maker and 20 by this cut raise the count by 120.
          auto capped = cap_body_counted(std::move(body.text));
          into = std::move(capped.text);
          dropped += body.dropped_chars + capped.dropped_chars;
        };
        late(request, e->req_json, cut.request);
        late(response, e->res_json, cut.response);
        // Each side is divided alone and rounded down: 7 and 6 cut characters add 1 + 1 = 2
        // tokens, not 13 / 4 = 3. Both late calls must have run first, since they raise these
        // counts and fill the texts counted below.
        const std::uint64_t dropped = cut.request / 4 + cut.response / 4;
        e->tokens = tokens::count_tokens(e->req_json) + tokens::count_tokens(e->res_json) + dropped;
        (void)ProxyState(std::move(inner)).push_flow(std::move(*e));
      },
      bytes);
}

std::uint64_t ProxyState::flows_not_recorded() const { return inner_->recorder->not_recorded(); }

boost::asio::awaitable<void> ProxyState::recorded() const {
  // A job of zero bytes is queued behind the flows already waiting and signals when its turn
  // comes, which relies on the recorder running jobs in the order they were queued.
  auto [done, stored] = rt::unbounded_channel<bool>();
  (void)inner_->recorder->enqueue([done = std::move(done)] { (void)done.send(true); }, 0);
  (void)co_await stored.recv();
}

std::vector<FlowSummary> ProxyState::flows() const { return inner_->flows.lock()->summaries(); }

std::optional<FlowEntry> ProxyState::flow_detail(std::uint64_t id) const { return inner_->flows.lock()->find(id); }

void ProxyState::clear_flows() const { inner_->flows.lock()->clear(); }

std::vector<std::string> ProxyState::downstream_clients() const {
  // Sessions of a stopped listener have ended: they are not clients any more.
  return inner_->downstream.client_names();
}

std::optional<mcp::DownstreamPeer> ProxyState::latest_capable(mcp::DownstreamCapability capability) {
  return inner_->downstream.latest_capable(capability);
}

void ProxyState::prune_session(std::uint64_t seq) { inner_->downstream.prune(seq); }

static_assert(mcp::kPassthroughTextBytes == kBodyKept, "a relayed request's texts are rendered as far as the log keeps");

void ProxyState::record_passthrough_flow(mcp::PassthroughFlow flow) {
  FlowEntry e;
  // The id serves as the name until a route matches, so a server no longer in the table is still
  // logged, without a slug. The lookup needs flow.server_id intact and so comes before the move
  // below.
  e.server_name = flow.server_id;
  for (const auto& route : routes()) {
    if (route.id == flow.server_id) {
      e.server_name = route.name;
      e.slug = route.slug;
      break;
    }
  }
  e.ts_ms = wall_clock_ms();
  e.server_id = std::move(flow.server_id);
  e.client = std::move(flow.client_name);
  e.method = std::move(flow.method);
  e.req_json = std::move(flow.request_json);
  e.res_json = std::move(flow.response_json);
  e.status = flow.status;
  e.ms = flow.duration_ms;
  e.timing = {0, flow.duration_ms, 0};
  e.direction = "out";
  record_flow(std::move(e), CutChars{flow.request_cut_chars, flow.response_cut_chars});
}

void ProxyState::forward_list_changed(mcp::ListKind kind) {
  inner_->downstream.enqueue(handler::NotifyJob{handler::NotifyJob::ListChanged{kind}});
}

// Passes the server id along to find the one session concerned, whereas the other notifications
// are queued as jobs that carry no server id.
void ProxyState::forward_progress(std::string server_id, mcpkit::json params) {
  inner_->downstream.route_progress(server_id, std::move(params));
}

void ProxyState::forward_logging(mcpkit::json params) {
  inner_->downstream.enqueue(handler::NotifyJob{handler::NotifyJob::Logging{std::move(params)}});
}

void ProxyState::forward_resource_updated(mcpkit::json params) {
  inner_->downstream.enqueue(handler::NotifyJob{handler::NotifyJob::ResourceUpdated{std::move(params)}});
}

}  // namespace proxy
