#pragma once
// The health task of one connection: pings it, reports "connected", "degraded" and
// "error" with latency, and drops the connection after the last allowed failure, or at
// once when its transport has closed (a server process that ended, with how it ended).

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/manager_inner.hpp"

namespace mcp {

boost::asio::awaitable<void> health_loop(std::shared_ptr<ManagerInner> inner, std::string server_id,
                                         HealthSettings settings, std::uint64_t generation);

}  // namespace mcp
