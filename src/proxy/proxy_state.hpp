#pragma once
// The proxy's whole state behind one shared block, reached through cheap handles: the route
// table, the flow log, the bearer token, the event sink, the bound address and the running
// listener. Each field has its own lock; none is held across a wait, and none is taken while
// another is held, except that the running lock (an asynchronous one) is held across start
// and stop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/bridge.hpp"
#include "mcp/manager.hpp"
#include "mcpkit/server.hpp"
#include "proxy/events.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/flow_recorder.hpp"
#include "proxy/handler/downstream_registry.hpp"
#include "proxy/listener_limits.hpp"
#include "proxy/server_route.hpp"
#include "rt/async_mutex.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/guarded.hpp"
#include "rt/result.hpp"
#include "rt/spawn.hpp"
#include "store/records.hpp"

namespace proxy {

class ProxyState;

struct BoundAddr {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const BoundAddr&) const = default;
};

// A value with the number of the read it came from (the server list copied under the data
// lock, the vault read under its lock). Installs race: one built from an older read must
// not replace one built from a newer read, so an older number is dropped.
template <class T>
struct Ordered {
  T value{};
  std::uint64_t order = 0;
};

// Makes the MCP handler of one downstream session: for the aggregate endpoint (no server
// id) or for one server's endpoint.
using HandlerMaker = std::function<std::shared_ptr<mcpkit::ServerHandler>(
    std::optional<std::string> server_id, ProxyState state, mcp::McpManager manager)>;

struct Running {
  rt::AbortHandle task;  // the accept loop
  rt::CancelToken cancel;
};

struct ProxyInner {
  ProxyInner(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking)
      : downstream(executor),
        executor(std::move(executor)),
        blocking(std::move(blocking)),
        recorder(std::make_shared<FlowRecorder>(this->executor, this->blocking)) {}

  rt::Guarded<Ordered<std::vector<ServerRoute>>> routes;
  rt::Guarded<FlowLog> flows;
  rt::Guarded<Ordered<std::optional<std::string>>> token;
  rt::Guarded<rt::Sender<ProxyEvent>> events;
  rt::Guarded<std::optional<BoundAddr>> active_addr;
  rt::AsyncMutex running_lock;
  std::optional<Running> running;  // only under running_lock
  handler::DownstreamRegistry downstream;  // outlives listeners: sessions end with theirs

  boost::asio::any_io_executor executor;  // the listener's tasks
  boost::asio::any_io_executor blocking;  // name resolution
  std::shared_ptr<FlowRecorder> recorder;  // shared with the drains on their way
  rt::Guarded<HandlerMaker> maker;
  rt::Guarded<ListenerLimits> listener_limits;  // read at each start

  // Sends to the installed sink; dropped silently without one or when it is closed.
  void emit(ProxyEvent event);
  // What a status event reports: the latest bound address, or the default one.
  BoundAddr status_addr();
};

// Also the connection manager's way to the proxy's clients (mcp::ProxyBridge): none of those
// operations waits for a client.
class ProxyState : public mcp::ProxyBridge {
 public:
  ProxyState(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking);
  // Another handle to the same proxy.
  explicit ProxyState(std::shared_ptr<ProxyInner> inner) : inner_(std::move(inner)) {}

  // A copy of the route table.
  std::vector<ServerRoute> routes() const;
  // Replaces the table, unless the one in place came from a newer read.
  void set_routes(std::vector<ServerRoute> routes, std::uint64_t order) const;
  // The working copy of the bearer token.
  std::optional<std::string> token() const;
  // Replaces it at once for every later request, unless the one in place came from a newer read.
  void set_token(std::optional<std::string> token, std::uint64_t order) const;
  void set_event_sink(rt::Sender<ProxyEvent> sender) const;
  // Installed once at start-up; a start without one fails.
  void set_handler_maker(HandlerMaker maker) const;
  // For the next start; the defaults are what a running proxy keeps to.
  void set_listener_limits(ListenerLimits limits) const;
  HandlerMaker handler_maker() const;
  // The address of the latest successful start; kept after stop.
  std::optional<BoundAddr> active_addr() const;
  // Waits while a start or stop is in progress.
  boost::asio::awaitable<bool> is_running() const;

  // Caps both bodies, numbers the flow, stores it (dropping the oldest beyond kFlowsKept)
  // and sends its summary. Returns its id.
  std::uint64_t push_flow(FlowEntry entry) const;
  // A completed exchange whose bodies are still whole: both are capped now; later, off the
  // caller's path, its tokens are counted (the capped texts, plus a quarter of each body's
  // cut characters, those cut before it came here included) and it is stored with push_flow.
  // Dropped and counted when the recorder's queue is full.
  void record_flow(FlowEntry entry, CutChars cut_before = {}) const;
  // The same with either text made by the recorder first (entry's text is then replaced).
  void record_flow(FlowEntry entry, CutChars cut_before, LateText request, LateText response) const;
  // Flows record_flow dropped since the process started.
  std::uint64_t flows_not_recorded() const;
  // Completes once every flow handed to record_flow before the call is stored.
  boost::asio::awaitable<void> recorded() const;
  std::vector<FlowSummary> flows() const;
  std::optional<FlowEntry> flow_detail(std::uint64_t id) const;
  // Ids go on rising after a clear: none is ever given twice.
  void clear_flows() const;

  // Binds the configured address and starts serving; the tables given are installed (if no
  // newer read was installed meanwhile). Texts: "proxy is already running", "port {} is
  // already in use", "failed to bind {}:{}: {}", or the local address's failure.
  boost::asio::awaitable<rt::Result<void, std::string>> start(store::ProxyConfig config,
                                                              Ordered<std::vector<ServerRoute>> routes,
                                                              Ordered<std::optional<std::string>> token,
                                                              mcp::McpManager manager) const;
  // Cancels the listener (open connections are cut at once) and waits for its accept loop.
  // Sends the stopped status even when nothing ran.
  boost::asio::awaitable<void> stop() const;

  // Client names of the live downstream sessions, oldest first.
  std::vector<std::string> downstream_clients() const;
  handler::DownstreamRegistry& downstream() const { return inner_->downstream; }

  std::optional<mcp::DownstreamPeer> latest_capable(mcp::DownstreamCapability capability) override;
  void prune_session(std::uint64_t seq) override;
  // Stored as a flow going "out", named after the server's route when it has one.
  void record_passthrough_flow(mcp::PassthroughFlow flow) override;
  void forward_list_changed(mcp::ListKind kind) override;
  // Only to the session whose relayed request the token belongs to; see DownstreamRegistry.
  void forward_progress(std::string server_id, mcpkit::json params) override;
  void forward_logging(mcpkit::json params) override;
  void forward_resource_updated(mcpkit::json params) override;

  const std::shared_ptr<ProxyInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<ProxyInner> inner_;
};

}  // namespace proxy
