// The listener's life: binding at start, the accept loop, one task per connection, and the
// stop that cuts them all.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "proxy/gate.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/serve_ctx.hpp"
#include "rt/os_error.hpp"
#include "rt/runtime.hpp"

namespace proxy {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kAcceptPause = std::chrono::milliseconds(100);

struct Resolved {
  std::vector<tcp::endpoint> endpoints;
  std::optional<std::string> failure;
};

// An IP literal as it stands; a name through the system resolver.
Resolved resolve_blocking(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) return {{tcp::endpoint(literal, port)}, std::nullopt};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const int saved = errno;
    return {{}, rc == EAI_SYSTEM ? rt::os_error_text(saved) : std::string(::gai_strerror(rc))};
  }
  Resolved out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      out.endpoints.emplace_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)), port);
    } else if (a->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
      out.endpoints.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

// SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT; never
// SO_REUSEPORT, which would let a second listener share the port.
boost::system::error_code bind_one(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

std::string peer_ip(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

// What the connections of one listener share.
struct Shared {
  http::ServerLimits limits;
  std::shared_ptr<http::ConnectionSlots> slots;
  std::shared_ptr<http::BodyBudget> bodies;
};

awaitable<void> serve_peer(tcp::socket socket, std::shared_ptr<ServeCtx> ctx, std::shared_ptr<Shared> shared,
                           http::ConnectionSlot slot) {
  std::string client = peer_ip(socket);
  http::RequestHandler handler = [ctx, client](http::ServerRequest request) {
    return handle_http(ctx, client, std::move(request));
  };
  auto served =
      http::serve_connection(std::move(socket), std::move(handler), shared->limits, std::move(slot), shared->bodies);
  auto stopped = ctx->cancel.cancelled();
  try {
    // The stop wins the race at once: the connection is dropped, its requests and streams cut.
    co_await (std::move(served) || std::move(stopped));
  } catch (const std::exception&) {
    // Only this connection ends.
  }
}

awaitable<void> accept_loop(tcp::acceptor acceptor, rt::CancelToken cancel, std::shared_ptr<ServeCtx> ctx,
                            std::shared_ptr<Shared> shared) {
  for (;;) {
    auto stopped = cancel.cancelled();
    auto next = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto winner = co_await (std::move(stopped) || std::move(next));
    if (winner.index() == 0) break;
    auto [ec, socket] = std::get<1>(std::move(winner));
    if (ec) {
      // Out of descriptors and the like: wait a little and go on accepting.
      asio::steady_timer pause(acceptor.get_executor(), kAcceptPause);
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    // Every slot busy: closed at once (the socket goes with this scope), so a flood of
    // connections never takes the descriptors the program needs for its own work.
    std::optional<http::ConnectionSlot> slot = shared->slots->admit();
    if (!slot) continue;
    rt::spawn(ctx->state.inner()->executor, serve_peer(std::move(socket), ctx, shared, std::move(*slot)));
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

}  // namespace

awaitable<rt::Result<void, std::string>> ProxyState::start(store::ProxyConfig config,
                                                           Ordered<std::vector<ServerRoute>> routes,
                                                           Ordered<std::optional<std::string>> token,
                                                           mcp::McpManager manager) const {
  auto inner = inner_;
  auto guard = co_await inner->running_lock.lock();
  if (inner->running) co_return rt::err(std::string("proxy is already running"));
  HandlerMaker maker = handler_maker();
  if (!maker) co_return rt::err(std::string("proxy has no MCP handler installed"));

  const std::string host = config.effective_host();
  const std::uint16_t port = config.port;
  auto resolve = [host, port] { return resolve_blocking(host, port); };
  Resolved resolved = co_await rt::run_blocking_on(inner->blocking, std::move(resolve));
  const std::string bind_failure = "failed to bind " + host + ":" + std::to_string(port) + ": ";
  if (resolved.failure) co_return rt::err(bind_failure + *resolved.failure);
  if (resolved.endpoints.empty()) co_return rt::err(bind_failure + "could not resolve to any address");

  tcp::acceptor acceptor(inner->executor);
  boost::system::error_code ec;
  for (const auto& endpoint : resolved.endpoints) {
    ec = bind_one(acceptor, endpoint);
    if (!ec) break;
  }
  if (ec == boost::system::errc::address_in_use) co_return rt::err("port " + std::to_string(port) + " is already in use");
  if (ec) co_return rt::err(bind_failure + rt::os_error_text(ec));
  const auto local = acceptor.local_endpoint(ec);
  if (ec) co_return rt::err(rt::os_error_text(ec));

  set_routes(std::move(routes.value), routes.order);
  set_token(std::move(token.value), token.order);
  *inner->active_addr.lock() = BoundAddr{host, local.port()};

  rt::CancelToken cancel;
  // Only exactly "none" turns the bearer check off, and only "any", or "custom" with a host
  // to bind, the Host list: a mistyped mode, or a custom one still on loopback, keeps the
  // safe setting.
  const bool require_bearer = config.auth != "none";
  const bool allow_any_host =
      config.host_mode == "any" || (config.host_mode == "custom" && !config.custom_host.empty());
  auto ctx = std::make_shared<ServeCtx>(*this, std::move(manager), cancel, require_bearer, allow_any_host,
                                        std::move(maker));
  const ListenerLimits limits = *inner->listener_limits.lock();
  auto shared = std::make_shared<Shared>();
  shared->limits = limits.connection;
  shared->slots = std::make_shared<http::ConnectionSlots>(
      http::ConnectionSlots::fitted_capacity(limits.max_connections, limits.reserved_descriptors));
  shared->bodies = std::make_shared<http::BodyBudget>(limits.max_body_bytes_in_flight);
  rt::AbortHandle task =
      rt::spawn(inner->executor, accept_loop(std::move(acceptor), cancel, std::move(ctx), std::move(shared)));
  inner->running = Running{std::move(task), cancel};
  inner->emit(StatusEvent{host, local.port(), true});
  co_return rt::Result<void, std::string>{};
}

void ProxyState::set_listener_limits(ListenerLimits limits) const { *inner_->listener_limits.lock() = limits; }

awaitable<void> ProxyState::stop() const {
  auto inner = inner_;
  auto guard = co_await inner->running_lock.lock();
  std::optional<Running> running = std::exchange(inner->running, std::nullopt);
  if (running) {
    running->cancel.cancel();
    (void)co_await running->task.join();
  }
  const BoundAddr addr = inner->status_addr();
  inner->emit(StatusEvent{addr.host, addr.port, false});
}

}  // namespace proxy
