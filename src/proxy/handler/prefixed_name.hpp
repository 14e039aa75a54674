#pragma once
// The names under which "/mcp" shows tools and prompts: "{slug}__{name}". Plain functions
// without coroutines, so the split can be fuzzed on its own.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcpkit/message.hpp"
#include "proxy/server_route.hpp"
#include "rt/result.hpp"

namespace proxy::handler {

// The route owning a prefixed name "{slug}__{name}" and the server's own name for the item,
// or -32602 "unknown {kind} '{name}': expected '{slug}__{{kind}}'". The first "__" ends the
// slug (slugs hold no "_"), so the own name may hold "__" itself.
rt::Result<std::pair<ServerRoute, std::string>, mcpkit::ErrorObject> split_prefixed(const std::vector<ServerRoute>& routes,
                                                                            std::string_view kind,
                                                                            std::string_view name);

}  // namespace proxy::handler
