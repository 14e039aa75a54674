#pragma once
// McpManager: the one owner of the live upstream MCP sessions, at most one per server id,
// each watched by a health task. A cheap handle: copies share one ManagerInner, which
// lives as long as its last handle. Every operation may run on any task concurrently.
//
// Each session's handler holds a handle too, so the block outlives the application's last
// handle until shutdown() closes the sessions.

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
#include "oauth2/authorizer.hpp"
#include "secrets/bundle.hpp"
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

  // Defined in manager.cpp: sink and bridge, storing, looking up, disconnecting and
  // shutting down sessions.

  // Replaces the installed sink / bridge; the previous one is dropped.
  void set_event_sink(rt::Sender<McpEvent> sender) const;
  void set_proxy_bridge(std::shared_ptr<ProxyBridge> bridge) const;
  void emit(McpEvent event) const { inner_->emit(std::move(event)); }

  // Where sessions and health tasks run.
  const boost::asio::any_io_executor& executor() const { return inner_->executor; }
  // The pool for calls that block a thread (disk work, the login-shell probe).
  const boost::asio::any_io_executor& blocking_executor() const { return inner_->blocking_executor; }

  // A claim for one connect of `server_id`, to be passed to the connect operation; taken
  // before the connect reads the server's record and secrets. See ConnectTicket.
  ConnectTicket begin_connect(std::string server_id) const { return ConnectTicket(inner_, std::move(server_id)); }

  // Stores a session after its handshake and starts its health task; a live session of
  // the same id is replaced (its health task aborted, its service cancelled aside). After
  // shutdown() the service is cancelled instead.
  boost::asio::awaitable<void> store_connection(std::string server_id, mcpkit::RunningService service,
                                                const char* transport) const;
  boost::asio::awaitable<void> store_connection_with(std::string server_id, mcpkit::RunningService service,
                                                     const char* transport, HealthSettings settings) const;
  // As store_connection, in the same step as checking the ticket: a voided ticket (or a
  // manager shut down) stores nothing, cancels the service and fails with kConnectVoided
  // (or kManagerShutDown).
  boost::asio::awaitable<rt::Result<void, McpError>> store_connection_if(std::string server_id,
                                                                        mcpkit::RunningService service,
                                                                        const char* transport,
                                                                        const ConnectTicket& ticket) const;

  // Defined in connect_stdio.cpp (connect_stdio) and connect_http.cpp (connect_http,
  // connect_http_oauth); the OAuth state in oauth_state.cpp.

  // Every connect below stores its session only if `ticket` (which must outlive the call)
  // is still current; without one it takes its own as it starts, so a disconnect made
  // during its handshake still wins. Its failures are McpError::Transport.

  // Starts `command` with `args` as a child process (PATH extended with the login shell's,
  // then `env` applied on top), runs the handshake within 15 s and stores the session
  // as "stdio". Failures are McpError::Transport with the text to show.
  boost::asio::awaitable<rt::Result<void, McpError>> connect_stdio(std::string server_id, std::string command,
                                                                   std::vector<std::string> args,
                                                                   std::map<std::string, std::string> env,
                                                                   const ConnectTicket* ticket = nullptr) const;

  // Opens a Streamable HTTP session at `url` with the bearer token (sent as
  // "Authorization: Bearer …") or the custom headers, within the same 15 s handshake,
  // and stores it as "http".
  boost::asio::awaitable<rt::Result<void, McpError>> connect_http(std::string server_id, std::string url,
                                                                  std::optional<std::string> bearer,
                                                                  std::map<std::string, std::string> headers,
                                                                  const ConnectTicket* ticket = nullptr) const;

  // The OAuth side of `url` rebuilt from stored credentials: discovery again (nothing is
  // kept between calls), then the credentials put back. "stored oauth token is
  // unreadable: {}" (checked before anything is contacted), "oauth init failed: {}",
  // "oauth restore failed: {}".
  boost::asio::awaitable<rt::Result<oauth2::Authorizer, McpError>> restore_oauth_state(
      std::string url, secrets::OAuthCreds creds) const;
  // Renews the access token when a refresh token is stored; a refused or failed refresh
  // is logged and the given credentials come back unchanged.
  boost::asio::awaitable<rt::Result<secrets::OAuthCreds, McpError>> refresh_oauth_creds(
      std::string url, secrets::OAuthCreds creds) const;
  // As connect_http, with the credentials' access token and no configured headers.
  boost::asio::awaitable<rt::Result<void, McpError>> connect_http_oauth(std::string server_id, std::string url,
                                                                        secrets::OAuthCreds creds,
                                                                        const ConnectTicket* ticket = nullptr) const;

  // Defined in manager.cpp.
  boost::asio::awaitable<std::optional<std::string>> transport_label(std::string server_id) const;
  boost::asio::awaitable<std::vector<std::string>> connected_ids() const;
  // A clone of the live session's peer, or "not connected: {id}".
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, McpError>> peer(std::string server_id) const;
  boost::asio::awaitable<rt::Result<mcpkit::ClientPeer, McpError>> peer_for(std::string server_id) const {
    return peer(std::move(server_id));
  }
  // Voids the id's connects under way, then ends its session and waits for it; an id
  // without a session is otherwise a no-op.
  boost::asio::awaitable<void> disconnect(std::string server_id) const;
  // For the application's exit: voids every connect under way and refuses later ones
  // (kManagerShutDown), closes every session and waits for it (children reaped), ends
  // the health tasks, and drops the tool runs, the event sink and the bridge. Afterwards
  // nothing of the manager holds the manager, so its block goes with its last handle
  // (a connect still in its handshake holds it until the handshake ends and is refused).
  // Idempotent.
  boost::asio::awaitable<void> shutdown() const;
  // Emits a health event with the last ping latency (0 when none) and the current time.
  void note_synced(std::string_view server_id) const;

  // Defined in runs.cpp: tool runs, their cancellation, resource reads.

  // Runs a tool with the run token as its progress token, for as long as it takes. While
  // it runs the token is registered, so its progress reaches the front end only and
  // cancel_run can find it; however the call ends, the token is released.
  boost::asio::awaitable<rt::Result<mcpkit::json, McpError>> call_tool(std::string server_id, std::string tool,
                                                                       std::optional<mcpkit::json> arguments,
                                                                       std::string run_token) const;
  // Tells the server the run is cancelled ("cancelled by user"); the waiting call fails at
  // once. A token without a run, or a failed send, changes nothing.
  boost::asio::awaitable<void> cancel_run(std::string run_token) const;
  // {"contents": [...]} of "resources/read".
  boost::asio::awaitable<rt::Result<mcpkit::json, McpError>> read_resource(std::string server_id,
                                                                           std::string uri) const;

  const std::shared_ptr<ManagerInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<ManagerInner> inner_;
};

}  // namespace mcp
