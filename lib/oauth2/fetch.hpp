#pragma once
// One HTTP exchange with an OAuth or MCP endpoint, bounded as a whole: a server that
// accepts the connection and then says nothing must not hold a sign-in.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "rt/result.hpp"

namespace oauth2 {

struct Answer {
  unsigned status = 0;
  http::Headers headers;
  std::string body;  // empty unless read_body
};

// Sends `request`; with read_body, reads up to 1 MiB of the body too. The time limit
// covers both. Texts: the HTTP client's, "timed out after {limit}", "response body too
// large".
boost::asio::awaitable<rt::Result<Answer, std::string>> fetch(std::shared_ptr<http::Client> client,
                                                              http::Request request, std::chrono::milliseconds limit,
                                                              bool read_body = true);

// A body as JSON, or nothing when it is not one JSON value or nests too deep to be read
// safely (a server's answer is outside input like any other).
std::optional<nlohmann::json> json_of_body(std::string_view body);

// "30s", "250ms".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace oauth2
