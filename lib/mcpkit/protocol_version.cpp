/*
 * Looks the requested version up by exact text and answers `newest`, which is not itself looked
 * up, when nothing matches.
 */
#include "mcpkit/protocol_version.hpp"

#include <algorithm>

namespace mcpkit {

bool is_server_protocol_version(std::string_view version) {
  return std::find(kServerProtocolVersions.begin(), kServerProtocolVersions.end(), version) !=
         kServerProtocolVersions.end();
}

std::string negotiated_version(std::string_view requested, std::string_view newest) {
  return std::string(is_server_protocol_version(requested) ? requested : newest);
}

}  // namespace mcpkit
