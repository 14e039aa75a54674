#include "proxy/gate.hpp"

#include <sodium.h>

#include "proxy/flow_log.hpp"
#include "proxy/request_path.hpp"
#include "proxy/slugs.hpp"

namespace proxy {
namespace {

bool is_visible_or_tab(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

}  // namespace

bool bearer_ok(const ProxyState& state, const http::Headers& headers) {
  const std::optional<std::string> token = state.token();
  if (!token) return false;
  const std::string expected = "Bearer " + *token;
  const std::optional<std::string> value = http::find_header(headers, "authorization");
  if (!value) return false;
  for (char c : *value)
    if (!is_visible_or_tab(static_cast<unsigned char>(c))) return false;
  if (value->size() != expected.size()) return false;
  return sodium_memcmp(value->data(), expected.data(), expected.size()) == 0;
}

RouteMatch resolve_route(const ProxyState& state, std::string_view path) {
  if (path == "/mcp" || path == "/mcp/") return EndpointKey{};
  const std::string slug = slug_segment(path);
  if (slug.empty()) return UnknownEndpoint{};
  auto table = state.inner()->routes.lock();
  for (const auto& route : table->value)
    if (route.slug == slug) return EndpointKey{route.id};
  return UnknownEndpoint{};
}

http::ServerResponse json_error(unsigned status, std::string_view body) {
  return http::ServerResponse::with_body(status, "application/json", std::string(body));
}

boost::asio::awaitable<http::ServerResponse> handle_http(std::shared_ptr<ServeCtx> ctx, std::string client,
                                                         http::ServerRequest request) {
  const std::string path(request_path(request.target));
  unsigned status = 0;
  std::string_view body;
  std::optional<EndpointKey> key;
  if (ctx->require_bearer && !bearer_ok(ctx->state, request.headers)) {
    status = 401;
    body = kUnauthorizedBody;
  } else if (auto match = resolve_route(ctx->state, path); std::holds_alternative<UnknownEndpoint>(match)) {
    status = 404;
    body = kUnknownEndpointBody;
  } else {
    key = std::get<EndpointKey>(std::move(match));
  }
  if (!key) {
    // The body goes unread: the server drains it or closes the connection.
    ctx->state.push_flow(rejected_flow(path, request_label(request.method, path), std::move(client),
                                       static_cast<std::uint16_t>(status), std::string(body)));
    http::ServerResponse refusal = json_error(status, body);
    if (status == 401) refusal.headers.push_back({"WWW-Authenticate", std::string(kBearerChallenge)});
    co_return refusal;
  }
  mcpkit::StreamableHttpService service = ctx->service_for(*key);
  co_return co_await service.handle(std::move(request));
}

}  // namespace proxy
