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
  virtual void prune_session(std::uint64_t seq) = 0;
  virtual void record_passthrough_flow(PassthroughFlow flow) = 0;
  virtual void forward_list_changed(ListKind kind) = 0;
  // `server_id` is the upstream server that sent the progress.
  virtual void forward_progress(std::string server_id, mcpkit::json params) = 0;
  virtual void forward_logging(mcpkit::json params) = 0;
  virtual void forward_resource_updated(mcpkit::json params) = 0;
};

}  // namespace mcp
