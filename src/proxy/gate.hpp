#pragma once
// Every request to the proxy passes here first: the bearer check, then the endpoint, then
// the endpoint's MCP service. The gate's own refusals are recorded as flows.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "http/server.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/serve_ctx.hpp"

namespace proxy {

inline constexpr std::string_view kUnauthorizedBody = R"({"error":"unauthorized"})";
inline constexpr std::string_view kUnknownEndpointBody = R"({"error":"unknown endpoint"})";
// HTTP asks every 401 to name the scheme that would have passed (RFC 9110, 11.6.1); clients
// that read it learn to send a bearer token rather than retry blindly.
inline constexpr std::string_view kBearerChallenge = R"(Bearer realm="MCP Zarvo proxy")";

// Never fails; `client` is the peer's IP address as text.
boost::asio::awaitable<http::ServerResponse> handle_http(std::shared_ptr<ServeCtx> ctx, std::string client,
                                                         http::ServerRequest request);

// The first Authorization header is exactly "Bearer " and the stored token, compared in
// constant time; false when no token is stored or the value holds a byte other than a tab
// or visible ASCII.
bool bearer_ok(const ProxyState& state, const http::Headers& headers);

struct UnknownEndpoint {};
// The aggregate endpoint (no server id), a server's endpoint (its id), or none.
using RouteMatch = std::variant<UnknownEndpoint, EndpointKey>;
RouteMatch resolve_route(const ProxyState& state, std::string_view path);

// A whole response with that status, the one header "content-type: application/json" and
// the body.
http::ServerResponse json_error(unsigned status, std::string_view body);

}  // namespace proxy
