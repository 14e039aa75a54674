#pragma once
// What a server session keeps of its client's "initialize" for its whole life: the
// protocol version, the client's identity and its capabilities, each bounded, so a client
// that pads its handshake cannot make every session it opens hold megabytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "mcpkit/bounded_text.hpp"
#include "mcpkit/message.hpp"

namespace mcpkit {

// Longest text kept of the protocol version and of each clientInfo member.
inline constexpr std::size_t kKeptTextBytes = 256;
// Capabilities whose keys and texts, with kNodeBytes for every value, add up to more than
// this are kept only as their skeleton: the names of the capabilities and of their
// first-level members (short keys only), short scalar values kept, deeper values emptied,
// at most kSkeletonNodes values in all.
inline constexpr std::size_t kKeptCapabilityBytes = 4096;
inline constexpr std::size_t kNodeBytes = 32;
inline constexpr std::size_t kSkeletonNodes = 64;
inline constexpr std::size_t kSkeletonKeyBytes = 64;

// The bounded copy of well-formed initialize parameters (the role has checked their shape):
// "protocolVersion", "clientInfo" (its text members "name", "title", "version",
// "description" and "websiteUrl") and "capabilities".
json kept_initialize(const json& params);

}  // namespace mcpkit
