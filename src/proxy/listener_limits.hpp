#pragma once
// What the proxy's listener bounds, over all its connections and in each: it faces every
// process on the machine, so none may take the descriptors, memory or time of the rest.

#include <cstddef>

#include "http/server.hpp"

namespace proxy {

struct ListenerLimits {
  // Per connection: head and body deadlines, body size, HTTP/2 write deadline and unsent bytes.
  http::ServerLimits connection;
  // Open connections at once, lowered to leave `reserved_descriptors` of the process's
  // descriptor limit to its own files and upstream connections. Beyond it a new connection
  // takes the place of the one idle longest, or is closed when none is idle.
  std::size_t max_connections = 512;
  std::size_t reserved_descriptors = 256;
  // Request body bytes held at once over all connections: a request that does not fit is
  // refused (503 when its length is declared, else 413 from the MCP transport). Eight bodies
  // of the largest size fit, so a few clients sending big calls at once are still answered
  // by the MCP layer.
  std::size_t max_body_bytes_in_flight = 64 * 1024 * 1024;
};

}  // namespace proxy
