#pragma once
// The answer to a list request on "/mcp" written as one text from the servers' own: the
// items of each listing in route order as the server wrote them, a tool's or a prompt's
// renamed "{slug}__{name}" by writing the prefix into its "name" string. Nothing is built.

#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"

namespace proxy::handler {

struct ListedServer {
  std::string slug;
  const catalog::TextListing* listing;
};

// `{"{key}":[...]}`. With `prefixed`, an item that is not an object or has no text "name"
// (its last one, as a reader keeps it) is left out and every other one renamed.
std::string merged_list_text(std::string_view key, const std::vector<ListedServer>& servers, bool prefixed);

}  // namespace proxy::handler
