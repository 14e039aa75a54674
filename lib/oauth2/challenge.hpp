#pragma once
// WWW-Authenticate challenges (RFC 9110 section 11.6.1): the Bearer challenge of a
// protected MCP server carries resource_metadata (RFC 9728) and scope (RFC 6750).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace oauth2 {

struct Challenge {
  std::string scheme;  // lower case
  // In the order given; names lower case, values with quoting and escapes removed.
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> token68;

  // The first parameter of that name (compared without case).
  std::optional<std::string> param(std::string_view name) const;
};

// Every challenge of one header value, or of several values joined with commas. Lenient:
// what cannot be read ends the challenge it is in, never the whole parse.
std::vector<Challenge> parse_www_authenticate(std::string_view value);

// The first Bearer challenge among every WWW-Authenticate header of a response.
std::optional<Challenge> bearer_challenge(const http::Headers& headers);

}  // namespace oauth2
