#include "mcp/handshake.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string_view>

#include "mcp/manager.hpp"
#include "mcp/zarvo_client.hpp"

namespace mcp {

namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;
using namespace asio::experimental::awaitable_operators;

json initialize_params() {
  json capabilities = json::object();
  capabilities["roots"] = json::object();
  capabilities["sampling"] = json::object();
  capabilities["elicitation"] = json::object();
  json params = json::object();
  params["protocolVersion"] = "2025-11-25";
  params["capabilities"] = std::move(capabilities);
  params["clientInfo"] = json{{"name", "MCP Zarvo"}, {"version", "1.0.2"}};
  return params;
}

awaitable<rt::Result<mcpkit::RunningService, McpError>> client_handshake(
    std::shared_ptr<ManagerInner> inner, std::string server_id, asio::any_io_executor session_executor,
    std::unique_ptr<mcpkit::Connection> connection, std::chrono::milliseconds limit, bool shared_stream) {
  auto handler = std::make_shared<ZarvoClient>(std::move(server_id), std::move(inner), shared_stream);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever ends first cancels the other; a cancelled handshake drops its connection.
  auto exchange = mcpkit::serve_client(std::move(session_executor), std::move(connection), std::move(handler),
                                       initialize_params());
  auto deadline = timer.async_wait(asio::use_awaitable);
  auto outcome = co_await (std::move(exchange) || std::move(deadline));
  if (outcome.index() == 1) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    co_return rt::err(McpError::transport("initialize timed out after " + std::to_string(seconds) + "s"));
  }
  auto service = std::get<0>(std::move(outcome));
  if (!service) co_return rt::err(McpError::transport(std::move(service).error()));
  co_return std::move(service).value();
}

awaitable<rt::Result<void, McpError>> handshake_and_store(std::shared_ptr<ManagerInner> inner, std::string server_id,
                                                         std::unique_ptr<mcpkit::Connection> connection,
                                                         const char* transport, const ConnectTicket& ticket) {
  const bool shared_stream = std::string_view(transport) == "stdio";
  auto service =
      co_await client_handshake(inner, server_id, inner->executor, std::move(connection), kHandshakeLimit, shared_stream);
  if (!service) co_return rt::err(std::move(service).error());
  McpManager manager_of(inner);
  co_return co_await manager_of.store_connection_if(std::move(server_id), std::move(service).value(), transport,
                                                    ticket);
}

}  // namespace mcp
