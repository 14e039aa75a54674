// Tool runs started from the front end, and resource reads: requests that wait as long as
// the server takes, registered so that a run can be cancelled by its token.

#include <exception>

#include "jsonio/utf8.hpp"
#include "jsonio/write.hpp"
#include "mcp/manager.hpp"

namespace mcp {

namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;

namespace {

inline constexpr const char* kCancelledByUser = "cancelled by user";

// How much of a result of the wrong kind "unexpected response: " shows. A kilobyte shows
// what the server sent (its first keys, the start of its values); a whole one could be
// megabytes (a resource, an image in base64) and would fill the error line, the log and
// every event that carries the text.
inline constexpr std::size_t kShownResultBytes = 1000;

// The result as compact JSON, cut at kShownResultBytes between code points, the cut
// marked with the full length.
std::string shown_result(const json& result) {
  std::string text = jsonio::dump_compact(result);
  std::string_view head = jsonio::utf8_head(text, kShownResultBytes);
  if (head.size() == text.size()) return text;
  return std::string(head) + "\u2026 (" + std::to_string(text.size()) + " bytes in all)";
}

// Releases one run however its call ends, the task being dropped included. Poisoned
// locks are passed over: the release must not throw from a destructor.
class RunGuard {
 public:
  RunGuard(std::shared_ptr<ManagerInner> inner, std::string token) : inner_(std::move(inner)), token_(std::move(token)) {}
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() {
    try {
      inner_->runs.lock()->erase(token_);
    } catch (const rt::PoisonedLock&) {
    }
    try {
      inner_->run_tokens.lock()->erase(token_);
    } catch (const rt::PoisonedLock&) {
    }
  }

 private:
  std::shared_ptr<ManagerInner> inner_;
  std::string token_;
};

McpError protocol(const mcpkit::RequestError& e) { return McpError::protocol(e.display()); }

// A "tools/call" result holds its content blocks; anything else is not one.
bool is_call_tool_result(const json& r) { return r.is_object() && r.contains("content") && r["content"].is_array(); }

awaitable<rt::Result<json, McpError>> call_tool_on(std::shared_ptr<ManagerInner> inner, McpManager manager,
                                                   std::string server_id, std::string tool,
                                                   std::optional<json> arguments, std::string run_token) {
  auto peer = co_await manager.peer(server_id);
  if (!peer) co_return rt::err(std::move(peer).error());
  // Registered before the request goes out, so no early progress is relayed elsewhere.
  inner->run_tokens.lock()->insert(run_token);
  RunGuard guard(inner, run_token);

  json params = json::object();
  params["name"] = tool;
  if (arguments) params["arguments"] = std::move(*arguments);
  params["_meta"] = json::object({{"progressToken", run_token}});

  const auto& session = peer->session();
  auto sent = co_await session->send_request("tools/call", std::move(params));
  if (!sent) co_return rt::err(protocol(sent.error()));
  {
    RunHandle handle{*peer, *sent};
    (*inner->runs.lock())[run_token] = std::move(handle);
  }
  auto answer = co_await session->response(*sent, std::nullopt);
  if (!answer) co_return rt::err(protocol(answer.error()));
  if (!is_call_tool_result(*answer))
    co_return rt::err(McpError::protocol("unexpected response: " + shown_result(*answer)));
  co_return std::move(*answer);
}

awaitable<void> cancel_run_on(std::shared_ptr<ManagerInner> inner, std::string run_token) {
  std::optional<RunHandle> handle;
  {
    auto runs = inner->runs.lock();
    if (auto it = runs->find(run_token); it != runs->end()) handle = it->second;
  }
  if (!handle || !handle->peer) co_return;
  // Settles the waiting call with the reason at once, then tells the server.
  std::optional<std::string> reason = std::string(kCancelledByUser);
  co_await handle->peer.session()->cancel(handle->request_id, std::move(reason));
}

awaitable<rt::Result<json, McpError>> read_resource_on(McpManager manager, std::string server_id, std::string uri) {
  auto peer = co_await manager.peer(server_id);
  if (!peer) co_return rt::err(std::move(peer).error());
  json params = json::object({{"uri", std::move(uri)}});
  auto answer = co_await peer->read_resource(std::move(params));
  if (!answer) co_return rt::err(protocol(answer.error()));
  json contents = json::object();
  contents["contents"] = std::move((*answer)["contents"]);
  co_return contents;
}

}  // namespace

awaitable<rt::Result<json, McpError>> McpManager::call_tool(std::string server_id, std::string tool,
                                                            std::optional<json> arguments,
                                                            std::string run_token) const {
  return call_tool_on(inner_, *this, std::move(server_id), std::move(tool), std::move(arguments),
                      std::move(run_token));
}

awaitable<void> McpManager::cancel_run(std::string run_token) const {
  return cancel_run_on(inner_, std::move(run_token));
}

awaitable<rt::Result<json, McpError>> McpManager::read_resource(std::string server_id, std::string uri) const {
  return read_resource_on(*this, std::move(server_id), std::move(uri));
}

}  // namespace mcp
