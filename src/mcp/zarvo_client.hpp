#pragma once
// The handler of one upstream connection: turns the server's notifications into events
// for the front end and relays them to the proxy's clients, and passes the server's
// roots, sampling and elicitation requests to a downstream client of the proxy that
// declared the same capability, with fixed answers when none takes them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mcp/manager_inner.hpp"
#include "mcpkit/capped_json.hpp"
#include "mcpkit/session.hpp"

namespace mcp {

class ZarvoClient : public mcpkit::Handler {
 public:
  // `shared_stream`: the upstream's one stream carries every message (stdio), so a server
  // request names no call of ours (see RequestOrigin).
  ZarvoClient(std::string server_id, std::shared_ptr<ManagerInner> inner, bool shared_stream = false)
      : server_id_(std::move(server_id)), inner_(std::move(inner)), shared_stream_(shared_stream) {}

  boost::asio::awaitable<rt::Result<mcpkit::json, mcpkit::ErrorObject>> handle_request(const mcpkit::Request& request,
                                                                                     mcpkit::Peer peer) override;
  boost::asio::awaitable<void> handle_notification(const mcpkit::Notification& notification, mcpkit::Peer peer) override;

  // Looked up anew each time, so a bridge installed later is used at once.
  std::shared_ptr<ProxyBridge> bridge() const;
  void catalog_changed(const char* kind, ListKind list);
  void progress_notified(const mcpkit::json& params);

  using SendToDownstream = std::function<boost::asio::awaitable<mcpkit::RequestOutcome>(const DownstreamPeer&)>;
  // Nothing when no downstream client took the request; else its result or mapped error.
  // `origin` tells the bridge which forwarded call the request belongs to.
  boost::asio::awaitable<std::optional<rt::Result<mcpkit::json, mcpkit::ErrorObject>>> passthrough(
      std::string method, mcpkit::CappedJson shown, DownstreamCapability capability, SendToDownstream send,
      RequestOrigin origin);

  // At most this many downstream sessions are tried for one relayed request.
  static constexpr int kMaxTries = 8;

 private:
  std::string server_id_;
  std::shared_ptr<ManagerInner> inner_;
  bool shared_stream_ = false;
};

}  // namespace mcp
