#pragma once
// A small MCP server handler that stands behind the proxy's endpoints in tests and
// benchmarks: it names its endpoint in its identity, lists one tool, and answers "echo"
// with the arguments it got, so a test sees which endpoint and which session served it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcpkit/server.hpp"
#include "proxy/proxy_state.hpp"

namespace testing_support {

class EchoHandler : public mcpkit::ServerHandler {
 public:
  explicit EchoHandler(std::optional<std::string> server_id) : server_id_(std::move(server_id)) {}

  boost::asio::awaitable<mcpkit::json> initialize(mcpkit::json, mcpkit::RequestContext) override {
    mcpkit::json result = {{"protocolVersion", "2025-11-25"},
                           {"capabilities", {{"tools", mcpkit::json::object()}}},
                           {"serverInfo", {{"name", "echo"}, {"version", "1"}}},
                           {"instructions", server_id_ ? *server_id_ : std::string("aggregate")}};
    co_return result;
  }

  boost::asio::awaitable<mcpkit::Answer> list_tools(mcpkit::json, mcpkit::RequestContext) override {
    mcpkit::json tool = {{"name", "echo"}, {"inputSchema", {{"type", "object"}}}};
    mcpkit::json result = {{"tools", mcpkit::json::array({tool})}};
    co_return result;
  }

  boost::asio::awaitable<mcpkit::Answer> call_tool(mcpkit::json params, mcpkit::RequestContext) override {
    ++calls;
    mcpkit::json text = {{"type", "text"}, {"text", params.value("arguments", mcpkit::json::object()).dump()}};
    mcpkit::json result = {{"content", mcpkit::json::array({text})}, {"isError", false}};
    co_return result;
  }

  std::atomic<int> calls{0};

 private:
  std::optional<std::string> server_id_;
};

// A maker for ProxyState::set_handler_maker.
inline proxy::HandlerMaker echo_maker() {
  return [](std::optional<std::string> server_id, proxy::ProxyState, mcp::McpManager) {
    return std::make_shared<EchoHandler>(std::move(server_id));
  };
}

}  // namespace testing_support
