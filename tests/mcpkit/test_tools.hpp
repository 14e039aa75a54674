#pragma once
// A small server handler for the transport tests: "echo" answers its arguments; "ask"
// asks the client for its roots and answers what came back (or why it failed), the request
// made for the client's request whose number its argument "for" gives, if any; "ask_later"
// answers at once and asks once `later` lets it, reporting to `asked` only; "tell"
// sends a log message first; "flood" sends `count` log messages of `size` bytes. What
// "ask" got is also sent to `asked`, for a test whose client is gone by then. "progress"
// reports one step with the request's progress token. A large call of "refused" is refused
// by the screen.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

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
      std::optional<mcpkit::RequestId> related;
      if (args.contains("for")) related = mcpkit::RequestId(args["for"].get<std::int64_t>());
      auto roots = co_await context.peer.request_related("roots/list", std::nullopt, related);
      std::string text = roots ? roots->dump() : roots.error().display();
      asked.send(text);
      co_return text_result(text);
    }
    if (name == "ask_later" && later) {
      auto ask = [peer = context.peer, later = later, asked = asked]() mutable -> boost::asio::awaitable<void> {
        auto go = co_await later->recv();
        if (!go) co_return;
        auto roots = co_await peer.request("roots/list", std::nullopt);
        asked.send(roots ? roots->dump() : roots.error().display());
      };
      auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(executor, std::move(ask), boost::asio::detached);
      co_return text_result("later");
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
  std::shared_ptr<rt::Receiver<bool>> later;
};

}  // namespace mcpkit_testing
