#pragma once
// How the connection manager reaches the local proxy without depending on it: the proxy
// implements this interface and is installed once at start-up. No operation waits on
// the network or fails; all may be called from any task.

#include <cstdint>
#include <optional>
#include <string>

#include "mcpkit/message.hpp"
#include "mcpkit/server.hpp"

namespace mcp {

enum class DownstreamCapability { Sampling = 0, Elicitation = 1, Roots = 2 };
enum class ListKind { Tools = 0, Resources = 1, Prompts = 2 };

// A downstream client of the proxy chosen to answer a server-initiated request.
struct DownstreamPeer {
  mcpkit::ServerPeer peer;
  std::string client_name;
  std::uint64_t seq = 0;
  // The client's forwarded call the request belongs to, when this client made it: the
  // request is sent for it (mcpkit::Request::related).
  std::optional<mcpkit::RequestId> related{};
};

// Where a server-initiated request came from, to tell which forwarded call it belongs to.
struct RequestOrigin {
  // The upstream session it arrived on; only compared, never reached through.
  const mcpkit::Session* upstream = nullptr;
  // The upstream request whose exchange carried it (mcpkit::Request::related).
  std::optional<mcpkit::RequestId> related{};
  // The upstream's one stream carries every message (stdio): without `related`, a client's
  // only call in flight to that server is the one the request belongs to.
  bool shared_stream = false;
};

// The bytes of a relayed request's texts that are rendered for its flow: the proxy keeps
// 64 KiB of a flow's texts, and one byte more tells it where to cut.
inline constexpr std::size_t kPassthroughTextBytes = 65536;

// One relayed server-initiated request, recorded by the proxy as a flow going "out".
struct PassthroughFlow {
  std::string server_id;
  std::string client_name;
  std::string method;
  // Pretty JSON, rendered no further than kPassthroughTextBytes + 1 bytes; the characters
  // left unrendered are counted in the *_cut_chars.
  std::string request_json;
  std::string response_json;
  std::uint64_t request_cut_chars = 0;
  std::uint64_t response_cut_chars = 0;
  std::uint64_t duration_ms = 0;
  std::uint16_t status = 200;
};

class ProxyBridge {
 public:
  virtual ~ProxyBridge() = default;
  // The newest live downstream session whose client declared the capability.
  virtual std::optional<DownstreamPeer> latest_capable(DownstreamCapability capability) = 0;
  // The same session, with the forwarded call of its client that a request from `origin`
  // belongs to, if any.
  virtual std::optional<DownstreamPeer> latest_capable(DownstreamCapability capability, const RequestOrigin& origin) {
    (void)origin;
    return latest_capable(capability);
  }
  virtual void prune_session(std::uint64_t seq) = 0;
  virtual void record_passthrough_flow(PassthroughFlow flow) = 0;
  virtual void forward_list_changed(ListKind kind) = 0;
  // `server_id` is the upstream server that sent the progress.
  virtual void forward_progress(std::string server_id, mcpkit::json params) = 0;
  virtual void forward_logging(mcpkit::json params) = 0;
  virtual void forward_resource_updated(mcpkit::json params) = 0;
};

}  // namespace mcp
