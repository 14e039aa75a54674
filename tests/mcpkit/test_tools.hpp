#pragma once
// A small server handler for the transport tests: "echo" answers its arguments; "ask"
// asks the client for its roots and answers what came back (or why it failed); "tell"
// sends a log message first; "flood" sends `count` log messages of `size` bytes. What
// "ask" got is also sent to `asked`, for a test whose client is gone by then. "progress"
// reports one step with the request's progress token. A large call of "refused" is refused
// by the screen.

#include <string>

#include "mcpkit/server.hpp"
#include "rt/channel.hpp"

namespace mcpkit_testing {

class Tools : public mcpkit::ServerHandler {
 public:
  using json = mcpkit::json;
  using Answer = mcpkit::Answer;

  boost::asio::awaitable<json> initialize(json, mcpkit::RequestContext) override {
    co_return json{{"protocolVersion", "2025-11-25"},
                   {"capabilities", {{"tools", json::object()}, {"logging", json::object()}}},
                   {"serverInfo", {{"name", "test"}, {"version", "1"}}}};
  }
  boost::asio::awaitable<Answer> list_tools(json, mcpkit::RequestContext) override {
    co_return json{{"tools", json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}};
  }
  boost::asio::awaitable<Answer> call_tool(json params, mcpkit::RequestContext context) override {
    std::string name = params.value("name", "");
    json args = params.value("arguments", json::object());
    if (name == "ask") {
      auto roots = co_await context.peer.request("roots/list", std::nullopt);
      std::string text = roots ? roots->dump() : roots.error().display();
      asked.send(text);
      co_return text_result(text);
    }
    if (name == "tell") {
      json note = {{"level", "info"}, {"data", args}};
      (void)co_await context.peer.notify("notifications/message", note);
    }
    if (name == "progress" && context.meta && context.meta->contains("progressToken")) {
      json step = {{"progressToken", (*context.meta)["progressToken"]}, {"progress", 1}, {"total", 2}};
      (void)co_await context.peer.notify("notifications/progress", step);
    }
    if (name == "flood") {
      int count = args.value("count", 0);
      std::string pad(args.value("size", 0), 'x');
      for (int i = 0; i < count; ++i) {
        json note = {{"level", "info"}, {"data", pad}};
        (void)co_await context.peer.notify("notifications/message", note);
      }
    }
    co_return text_result(args.dump());
  }
  // A large call of "refused" is refused before its large members are read, with what the
  // screen saw of them; any other goes on. A small one is not screened at all.
  boost::asio::awaitable<std::optional<mcpkit::ErrorObject>> screen(std::string method, json params,
                                                                    mcpkit::RequestContext) override {
    if (method != "tools/call" || params.value("name", "") != "refused") co_return std::nullopt;
    co_return mcpkit::ErrorObject{mcpkit::kInvalidParams, "refused, seen: " + params.dump(), std::nullopt};
  }
  static json text_result(std::string text) {
    return json{{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
  }

  rt::Sender<std::string> asked;
};

}  // namespace mcpkit_testing
