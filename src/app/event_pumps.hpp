#pragma once
// The two tasks that turn back-end event values into named page events. Each drains
// its channel until every sender is gone; a failed emit loses that one event only.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/event_order.hpp"
#include "commands/app_handle.hpp"
#include "mcp/events.hpp"
#include "proxy/events.hpp"
#include "rt/channel.hpp"

namespace app {

boost::asio::awaitable<void> forward_mcp_events(rt::Receiver<mcp::McpEvent> events,
                                                std::shared_ptr<commands::AppHandle> app);
// The same, telling `order` of every event handed on, so that answers wait behind the
// events sent before them.
boost::asio::awaitable<void> forward_mcp_events(rt::Receiver<mcp::McpEvent> events,
                                                std::shared_ptr<commands::AppHandle> app,
                                                std::shared_ptr<EventOrder> order);
// Status events go as they come; flows are paced by FlowPacer: past what the page keeps up
// with they are left out and "proxy-flows-stale" {"notRecorded": n} tells it to re-read the
// flow log.
boost::asio::awaitable<void> forward_proxy_events(rt::Receiver<proxy::ProxyEvent> events,
                                                  std::shared_ptr<commands::AppHandle> app);

}  // namespace app
