#pragma once
// The proxy's downstream MCP sessions, as the relays of server-initiated traffic need them:
// who is connected (newest last), what each client offers, and one delivery line per
// session that hands its notifications over in order without ever holding up the upstream
// connection they came from.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/bridge.hpp"
#include "mcpkit/server.hpp"
#include "rt/channel.hpp"
#include "rt/guarded.hpp"

namespace proxy::handler {

using mcpkit::json;

// Jobs a session may have waiting, and their bytes (as held_bytes() counts them); past
// either the client is taken to have stopped reading and gets nothing more, as after a
// failed send. Servers choose what their notifications carry, so the count alone would let
// a few large ones hold gigabytes.
inline constexpr std::size_t kNotifyQueueLimit = 10000;
inline constexpr std::size_t kNotifyQueueBytes = 16 * 1024 * 1024;

// One notification to hand to a downstream client.
struct NotifyJob {
  struct ListChanged {
    mcp::ListKind kind;
  };
  struct Progress {
    json params;
  };
  struct Logging {
    json params;
  };
  struct ResourceUpdated {
    json params;
  };
  std::variant<ListChanged, Progress, Logging, ResourceUpdated> job;

  // The notification's method and parameters.
  std::pair<std::string, json> notification() const;
  // About what the job holds in memory: its texts and a few bytes per value.
  std::size_t held_bytes() const;
};

// What a session's worker takes from its line: a job, or a mark that tells its sender once
// every job queued before it has been handed over.
struct DeliveredMark {
  rt::Sender<bool> done;
};
// A job sent to every session is held once, whatever the number of sessions.
using SharedJob = std::shared_ptr<const NotifyJob>;
using LineItem = std::variant<SharedJob, DeliveredMark>;

// A session's delivery line. Only the registry entry holds the sending end, so removing
// the session closes it: the worker hands over what is queued and ends.
class NotifyQueue {
 public:
  struct Depth {
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> failed{false};
  };
  NotifyQueue(rt::Sender<LineItem> sender, std::shared_ptr<Depth> depth)
      : sender_(std::move(sender)), depth_(std::move(depth)) {}
  // False (dropping the job) once the worker has ended or the line is full.
  bool push(LineItem item) const;
  // What a line item counts against kNotifyQueueBytes.
  static std::size_t weight(const LineItem& item);
  std::size_t queued() const { return depth_->queued.load(); }
  bool failed() const { return depth_->failed.load(); }

 private:
  rt::Sender<LineItem> sender_;
  std::shared_ptr<Depth> depth_;
};

// The registry only watches a session: the transport owns it. A strong hold here would
// keep an ended session, and through its handler the proxy itself, alive.
struct DownstreamSession {
  std::weak_ptr<mcpkit::Session> session;
  std::string client_name;
  json capabilities;  // as declared in the session's "initialize"
  std::uint64_t seq = 0;
  NotifyQueue queue;

  bool offers(mcp::DownstreamCapability capability) const;
  bool ended() const;
  mcpkit::ServerPeer peer() const { return mcpkit::ServerPeer(mcpkit::Peer(session.lock())); }
};

class DownstreamRegistry {
 public:
  explicit DownstreamRegistry(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Numbers the session, starts its worker and lists it. Ended sessions are dropped each
  // time the list has doubled since the last sweep, so a registration costs O(1) however
  // many came before it.
  std::uint64_t register_session(mcpkit::ServerPeer peer, std::string client_name, json capabilities);
  // A copy of the job for every live session.
  void enqueue(const NotifyJob& job);
  std::optional<mcp::DownstreamPeer> latest_capable(mcp::DownstreamCapability capability);
  void prune(std::uint64_t seq);
  // Client names of the live sessions, oldest first (ended ones are dropped first).
  std::vector<std::string> client_names();
  // The client name of the most recently listed session.
  std::optional<std::string> newest_client_name();

  // Progress of a relayed request: the proxy sends upstream a random token of its own, so
  // two clients using the same token (SDK clients use their request ids) never see each
  // other's progress, and no server can name another server's request. While the returned
  // route lives, progress naming its token from the server the request went to reaches only
  // that session, under the client's own token.
  class ProgressRoute {
   public:
    ProgressRoute() = default;
    ProgressRoute(ProgressRoute&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), token_(std::move(other.token_)) {}
    ProgressRoute& operator=(ProgressRoute&&) = delete;
    ProgressRoute(const ProgressRoute&) = delete;
    ~ProgressRoute();
    const std::string& token() const { return token_; }

   private:
    friend class DownstreamRegistry;
    ProgressRoute(DownstreamRegistry* registry, std::string token) : registry_(registry), token_(std::move(token)) {}
    DownstreamRegistry* registry_ = nullptr;
    std::string token_;
  };
  ProgressRoute open_progress(const mcpkit::ServerPeer& peer, json client_token, std::string server_id);
  // An upstream "notifications/progress" from `server_id`: to the session whose route names
  // its token and that server, with the client's token; dropped when none does.
  void route_progress(const std::string& server_id, json params);
  // Completes once the session's worker has handed over every job queued so far (at once
  // when it has no line any more). A relayed answer waits for it, so the client never gets
  // a request's progress after its result.
  boost::asio::awaitable<void> delivered(const mcpkit::ServerPeer& peer);

  // A forwarded call in flight: while the returned route lives, a server request that
  // belongs to it (see related_call) goes to the client on that call's own stream.
  class CallRoute {
   public:
    CallRoute() = default;
    CallRoute(CallRoute&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), key_(other.key_) {}
    CallRoute& operator=(CallRoute&&) = delete;
    CallRoute(const CallRoute&) = delete;
    ~CallRoute();
    // The upstream request the call went out as, once it is known.
    void sent_as(mcpkit::RequestId upstream_id) const;

   private:
    friend class DownstreamRegistry;
    CallRoute(DownstreamRegistry* registry, std::uint64_t key) : registry_(registry), key_(key) {}
    DownstreamRegistry* registry_ = nullptr;
    std::uint64_t key_ = 0;
  };
  // Call `downstream_id` of the session of `peer`, forwarded on the upstream session
  // `upstream`; opened before the call is sent, so no request it causes comes first.
  // The caller keeps both sessions alive while the route lives.
  CallRoute open_call(const mcpkit::ServerPeer& peer, mcpkit::RequestId downstream_id, const mcpkit::Session* upstream);
  // The call of `downstream`'s client that a server request from `origin` belongs to: the
  // one forwarded as the upstream request that carried it, or, on an upstream whose one
  // stream carries everything, the client's only call in flight there. Nothing when none
  // is, or when the stream alone cannot tell.
  std::optional<mcpkit::RequestId> related_call(const mcpkit::Session* downstream, const mcp::RequestOrigin& origin) const;
  // latest_capable, with the chosen session's call that a request from `origin` belongs to.
  std::optional<mcp::DownstreamPeer> latest_capable(mcp::DownstreamCapability capability, const mcp::RequestOrigin& origin);

  std::size_t progress_routes() const { return progress_.lock()->size(); }
  std::size_t call_routes() const { return calls_.lock()->size(); }
  // Sessions in the list, ended ones not swept yet included.
  std::size_t listed() const { return sessions_.lock()->sessions.size(); }
  // Jobs waiting for the session's worker, and whether it has given up on its client.
  std::pair<std::size_t, bool> line_of(std::uint64_t seq) const;

 private:
  struct Route {
    std::shared_ptr<mcpkit::Session> session;
    json client_token;
    std::string server_id;  // the only server whose progress the route takes
  };
  void close_progress(const std::string& token);
  // Sessions are only compared: the route's owner keeps them alive.
  struct Call {
    const mcpkit::Session* downstream = nullptr;
    mcpkit::RequestId downstream_id;
    const mcpkit::Session* upstream = nullptr;
    std::optional<mcpkit::RequestId> upstream_id;
  };
  void close_call(std::uint64_t key);
  void drop_ended_locked(std::vector<DownstreamSession>& sessions);

  boost::asio::any_io_executor executor_;
  std::atomic<std::uint64_t> counter_{0};
  struct Listed {
    std::vector<DownstreamSession> sessions;
    std::size_t after_sweep = 0;  // how many were listed after the last sweep
  };
  mutable rt::Guarded<Listed> sessions_;
  mutable rt::Guarded<std::map<std::string, Route>> progress_;
  std::atomic<std::uint64_t> call_counter_{0};
  mutable rt::Guarded<std::map<std::uint64_t, Call>> calls_;
};

}  // namespace proxy::handler
