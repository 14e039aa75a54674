#pragma once
// Two connections joined in memory, for tests and for wiring roles inside one process.
// What one side writes the other reads, in order; closing either side ends both.

#include <memory>
#include <utility>

#include "mcpkit/connection.hpp"

namespace mcpkit {

std::pair<std::unique_ptr<Connection>, std::unique_ptr<Connection>> memory_connection_pair();

}  // namespace mcpkit
