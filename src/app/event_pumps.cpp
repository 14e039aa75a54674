#include "app/event_pumps.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "app/flow_pacer.hpp"

namespace app {

namespace {

// How often a pump that owes the page a re-read looks again at whether it may send it.
constexpr std::chrono::milliseconds kStaleRecheck{100};

struct PageEvent {
  std::string_view name;
  jsonio::ordered_json payload;
};

// The page reads these payloads as maps: a sorted-key json keeps their members in
// alphabetical order whatever order they are set in, and the ordered copy keeps that.
PageEvent sorted(std::string_view name, const jsonio::json& payload) { return {name, jsonio::to_ordered_json(payload)}; }

// JSON has no NaN or infinity; the page gets null for them.
jsonio::json finite_or_null(double v) { return std::isfinite(v) ? jsonio::json(v) : jsonio::json(nullptr); }

PageEvent page_event(const mcp::ProgressEvent& e) {
  jsonio::json j = jsonio::json::object();
  j["id"] = e.server_id;
  j["token"] = e.token;
  j["progress"] = finite_or_null(e.progress);
  if (e.total) j["total"] = finite_or_null(*e.total);
  if (e.message) j["message"] = *e.message;
  return sorted("server-progress", j);
}

PageEvent page_event(const mcp::HealthEvent& e) {
  jsonio::json j = jsonio::json::object();
  j["id"] = e.server_id;
  j["latencyMs"] = e.latency_ms;
  j["lastSyncedMs"] = e.last_synced_ms;
  return sorted("server-health", j);
}

PageEvent page_event(const mcp::StatusEvent& e) {
  jsonio::json j = jsonio::json::object();
  j["id"] = e.server_id;
  j["status"] = e.status;
  if (e.detail) j["detail"] = *e.detail;
  return sorted("server-status", j);
}

PageEvent page_event(const mcp::CatalogChangedEvent& e) {
  jsonio::json j = jsonio::json::object();
  j["id"] = e.server_id;
  j["kind"] = e.kind;
  return sorted("server-catalog-changed", j);
}

PageEvent page_event(const proxy::StatusEvent& e) {
  jsonio::json j = jsonio::json::object();
  j["host"] = e.host;
  j["port"] = e.port;
  j["running"] = e.running;
  return sorted("proxy-status", j);
}

// Drains the channel until every sender is gone and the queue is empty. An emit that
// fails loses that one event: the page may be reloading, and later events still matter.
template <class Event>
boost::asio::awaitable<void> pump(rt::Receiver<Event> events, std::shared_ptr<commands::AppHandle> app,
                                  std::shared_ptr<EventOrder> order = nullptr) {
  for (;;) {
    std::optional<Event> next = co_await events.recv();
    if (!next) break;
    const PageEvent out = std::visit([](const auto& e) { return page_event(e); }, *next);
    (void)app->emit(out.name, out.payload);
    if (order) order->delivered();
  }
  if (order) order->finished();
}

}  // namespace

boost::asio::awaitable<void> forward_mcp_events(rt::Receiver<mcp::McpEvent> events,
                                                std::shared_ptr<commands::AppHandle> app) {
  return pump(std::move(events), std::move(app));
}

boost::asio::awaitable<void> forward_mcp_events(rt::Receiver<mcp::McpEvent> events,
                                                std::shared_ptr<commands::AppHandle> app,
                                                std::shared_ptr<EventOrder> order) {
  return pump(std::move(events), std::move(app), std::move(order));
}

boost::asio::awaitable<void> forward_proxy_events(rt::Receiver<proxy::ProxyEvent> events,
                                                  std::shared_ptr<commands::AppHandle> app) {
  using Clock = FlowPacer::Clock;
  FlowPacer pacer;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // One event, then what the pacer owes the page after it.
  auto take = [&](std::optional<proxy::ProxyEvent> next) {
    if (next) {
      if (auto* flow = std::get_if<proxy::FlowEvent>(&*next)) {
        pacer.note_not_recorded(flow->not_recorded);
        if (pacer.admit(Clock::now(), app->page_backlog())) (void)app->emit("proxy-flow", proxy::to_json(flow->summary));
      } else {
        const PageEvent out = page_event(std::get<proxy::StatusEvent>(*next));
        (void)app->emit(out.name, out.payload);
      }
    }
    pacer.note_refused(events.refused());
    const auto now = Clock::now();
    if (pacer.notice_due(now, app->page_backlog())) {
      jsonio::ordered_json notice = jsonio::ordered_json::object();
      notice["notRecorded"] = pacer.noticed(now);
      (void)app->emit("proxy-flows-stale", notice);
    }
  };
  for (;;) {
    if (!pacer.stale()) {
      std::optional<proxy::ProxyEvent> next = co_await events.recv();
      if (!next) break;
      take(std::move(next));
      continue;
    }
    // A notice is owed, and flows wait for it instead of going one by one: look again
    // after a pause at what came meanwhile, even when nothing did, since the last flows of
    // a flood may be the ones left out. Racing each event against a timer instead would
    // cancel a timer per flow, and each cancel wakes another thread.
    timer.expires_after(kStaleRecheck);
    co_await timer.async_wait(boost::asio::use_awaitable);
    bool took = false;
    bool closed = false;
    for (;;) {
      auto got = events.try_recv();
      if (!got) {
        closed = got.error() == rt::TryRecvError::closed;
        break;
      }
      took = true;
      take(std::move(*got));
    }
    if (closed) break;
    if (!took) take(std::nullopt);
  }
}

}  // namespace app
