#pragma once
// McpManager: the one owner of the live upstream MCP sessions, at most one per server id,
// each watched by a health task. A cheap handle: copies share one ManagerInner, which
// lives as long as its last handle. Every operation may run on any task concurrently.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/manager_inner.hpp"
#include "mcp/mcp_error.hpp"
#include "rt/runtime.hpp"

namespace mcp {

// The token as the user may have pasted it, without blanks around it and without a
// leading "Bearer " in any letter case: the transport adds its own prefix.
std::string normalize_bearer(std::string_view token);

class McpManager {
 public:
  // Sessions and health tasks run on `executor`; `blocking` runs calls that block a thread.
  McpManager(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking);
  explicit McpManager(rt::Runtime& runtime) : McpManager(runtime.executor(), runtime.blocking_executor()) {}
  // Another handle to the same manager.
  explicit McpManager(std::shared_ptr<ManagerInner> inner) : inner_(std::move(inner)) {}

  // Replaces the installed sink / bridge; the previous one is dropped.
  void set_event_sink(rt::Sender<McpEvent> sender) const;
  void set_proxy_bridge(std::shared_ptr<ProxyBridge> bridge) const;
  void emit(McpEvent event) const { inner_->emit(std::move(event)); }

  // Stores a session after its handshake and starts its health task; a live session of
  // the same id is replaced (its health task aborted, its service cancelled aside).
  boost::asio::awaitable<void> store_connection(std::string server_id, mcpkit::RunningService service,
                                                const char* transport) const;
  boost::asio::awaitable<void> store_connection_with(std::string server_id, mcpkit::RunningService service,
                                                     const char* transport, HealthSettings settings) const;

  // Starts `command` with `args` as a child process (PATH extended with the login shell's,
  // then `env` applied on top), runs the handshake within 15 s and stores the session
  // as "stdio". Failures are McpError::Transport with the text to show.
  boost::asio::awaitable<rt::Result<void, McpError>> connect_stdio(std::string server_id, std::string command,
                                                                   std::vector<std::string> args,
                                                                   std::map<std::string, std::string> env) const;

  // Opens a Streamable HTTP session at `url` with the bearer token (sent as
  // "Authorization: Bearer …") or the custom headers, within the same 15 s handshake,
  // and stores it as "http".
  boost::asio::awaitable<rt::Result<void, McpError>> connect_http(std::string server_id, std::string url,
                                                                  std::optional<std::string> bearer,
                                                                  std::map<std::string, std::string> headers) const;

  boost::asio::awaitable<std::optional<std::string>> transport_label(std::string server_id) const;
  boost::asio::awaitable<std::vector<std::string>> connected_ids() const;
  // A clone of the live session's peer, or "not connected: {id}".
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, McpError>> peer(std::string server_id) const;
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, McpError>> peer_for(std::string server_id) const {
    return peer(std::move(server_id));
  }
  // Ends the session and waits for it; an id without a session is a no-op.
  boost::asio::awaitable<void> disconnect(std::string server_id) const;
  // Emits a health event with the last ping latency (0 when none) and the current time.
  void note_synced(std::string_view server_id) const;

  const std::shared_ptr<ManagerInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<ManagerInner> inner_;
};

}  // namespace mcp
