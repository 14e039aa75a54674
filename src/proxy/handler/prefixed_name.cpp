/*
 * Resolves a prefixed name to a copy of its route and the rest of the name, cutting at the first
 * double underscore and comparing slugs exactly.
 */
#include "proxy/handler/prefixed_name.hpp"

namespace proxy::handler {

using mcpkit::ErrorObject;

rt::Result<std::pair<ServerRoute, std::string>, ErrorObject> split_prefixed(const std::vector<ServerRoute>& routes,
                                                                            std::string_view kind,
                                                                            std::string_view name) {
  auto refuse = [&] {
    std::string message = "unknown ";
    message.append(kind).append(" '").append(name).append("': expected '{slug}__{").append(kind).append("}'");
    return rt::err(ErrorObject{mcpkit::kInvalidParams, std::move(message), std::nullopt});
  };
  auto cut = name.find("__");
  if (cut == std::string_view::npos) return refuse();
  std::string_view slug = name.substr(0, cut);
  for (const auto& route : routes) {
    // For "fs__read__all" the cut is 2: the slug is "fs" and the own name, from 4 on, is
    // "read__all".
    if (route.slug == slug) return std::pair{route, std::string(name.substr(cut + 2))};
  }
  return refuse();
}

}  // namespace proxy::handler
