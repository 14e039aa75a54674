// One browser sign-in from start to outcome: the loopback listener, the authorization
// server's discovery and registration, the wait for the browser's return, the token
// exchange, and the outcome kept in the registry for a while.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/client.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/flows.hpp"
#include "oauth2/authorizer.hpp"
#include "rt/uuid.hpp"

namespace oauth {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

inline constexpr const char* kClientName = "MCP Zarvo";
inline constexpr const char* kBrowserTimedOut = "authorization timed out \xE2\x80\x94 try again";
inline constexpr const char* kExchangeTimedOut = "token exchange timed out \xE2\x80\x94 try again";

// What the flow task owns for the whole sign-in. Shared, so that the authorizer stays in
// place while its coroutines run.
struct FlowContext {
  FlowContext(tcp::acceptor l, oauth2::Authorizer a) : listener(std::move(l)), authorizer(std::move(a)) {}
  tcp::acceptor listener;
  oauth2::Authorizer authorizer;
  std::string expected_state;
  std::string flow_id;
  std::shared_ptr<OAuthFlows::Registry> registry;
};

using Outcome = rt::Result<secrets::OAuthCreds, std::string>;

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The browser's return, or why none came in time.
awaitable<rt::Result<CallbackCode, std::string>> run_loopback(std::shared_ptr<FlowContext> ctx,
                                                          std::chrono::milliseconds limit) {
  auto serve = handle_callbacks(ctx->listener, ctx->expected_state);
  auto timer = sleep_for(limit);
  auto first = co_await (std::move(serve) || std::move(timer));
  if (first.index() == 1) co_return rt::err(std::string(kBrowserTimedOut));
  co_return std::move(std::get<0>(first));
}

awaitable<Outcome> exchange(std::shared_ptr<FlowContext> ctx, CallbackCode callback) {
  auto handled = co_await ctx->authorizer.handle_callback(std::move(callback.code), std::move(callback.state));
  if (!handled) co_return rt::err("token exchange failed: " + handled.error());
  auto creds = ctx->authorizer.credentials();
  if (!creds) co_return rt::err("could not read credentials: " + creds.error());
  if (!creds->token_response) co_return rt::err(std::string("authorization completed but no token was returned"));
  if (!creds->token_response->is_object())
    co_return rt::err(std::string("could not serialize token response: not a JSON object"));
  secrets::OAuthCreds out;
  out.client_id = std::move(creds->client_id);
  out.token_response = std::move(*creds->token_response);
  co_return out;
}

awaitable<Outcome> bound_token_exchange(std::shared_ptr<FlowContext> ctx, CallbackCode callback,
                                        std::chrono::milliseconds limit) {
  auto work = exchange(ctx, std::move(callback));
  auto timer = sleep_for(limit);
  auto first = co_await (std::move(work) || std::move(timer));
  if (first.index() == 1) co_return rt::err(std::string(kExchangeTimedOut));
  co_return std::move(std::get<0>(first));
}

// Forgets a finished sign-in's outcome once nobody collected it in time.
void spawn_done_grace(std::shared_ptr<OAuthFlows::Registry> registry, std::string flow_id,
                      asio::any_io_executor ex) {
  rt::spawn(ex, [registry = std::move(registry), flow_id = std::move(flow_id)]() -> awaitable<void> {
    co_await sleep_for(registry->settings.done_grace);
    auto guard = co_await registry->mutex.lock();
    auto it = registry->flows.find(flow_id);
    if (it != registry->flows.end() && !std::holds_alternative<FlowSlot::Pending>(it->second.state))
      registry->flows.erase(it);
  });
}

awaitable<void> drive_flow(std::shared_ptr<FlowContext> ctx) {
  const FlowSettings& settings = ctx->registry->settings;
  Outcome outcome = rt::err(std::string());
  auto callback = co_await run_loopback(ctx, settings.browser_wait);
  if (!callback) {
    outcome = rt::err(std::move(callback).error());
  } else {
    // The port closes before the exchange: a reload of the page finds nothing there.
    boost::system::error_code ignored;
    ctx->listener.close(ignored);
    outcome = co_await bound_token_exchange(ctx, std::move(*callback), settings.exchange_limit);
  }

  bool recorded = false;
  {
    auto guard = co_await ctx->registry->mutex.lock();
    auto it = ctx->registry->flows.find(ctx->flow_id);
    if (it != ctx->registry->flows.end()) {
      if (outcome) it->second.state = FlowSlot::Done{std::move(*outcome)};
      else it->second.state = FlowSlot::Failed{std::move(outcome).error()};
      recorded = true;
    }
  }
  // A cancelled flow is gone from the map; its outcome is dropped with it.
  auto executor = co_await asio::this_coro::executor;
  if (recorded) spawn_done_grace(ctx->registry, ctx->flow_id, executor);
}

awaitable<rt::Result<StartedFlow, std::string>> start_in(std::shared_ptr<OAuthFlows::Registry> registry,
                                                         std::string server_url) {
  using R = rt::Result<StartedFlow, std::string>;
  auto ex = co_await asio::this_coro::executor;
  const FlowSettings& settings = registry->settings;

  // 1–2: the loopback listener, on a port the system picks.
  tcp::acceptor listener(ex);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), ec);
  if (!ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return R(rt::err("could not bind loopback listener: " + ec.message()));
  auto local = listener.local_endpoint(ec);
  if (ec) co_return R(rt::err("could not read loopback port: " + ec.message()));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(local.port()) + "/callback";

  // 3–5: the authorization server's side.
  auto client = std::make_shared<http::Client>(ex, settings.http);
  oauth2::Options options;
  options.request_timeout = settings.request_timeout;
  auto authorizer = oauth2::Authorizer::create(client, server_url, options);
  if (!authorizer) co_return R(rt::err("authorization setup failed: " + authorizer.error()));
  auto ctx = std::make_shared<FlowContext>(std::move(listener), std::move(*authorizer));
  // The authorizer refuses endpoints that are not https or on this machine, so the
  // address handed to the desktop opener is a web page, never a file or another scheme.
  auto prepared = co_await ctx->authorizer.start_authorization(redirect_uri, kClientName);
  if (!prepared) co_return R(rt::err("authorization setup failed (discovery/registration): " + prepared.error()));
  auto auth_url = ctx->authorizer.authorization_url();
  if (!auth_url) co_return R(rt::err(std::string("could not build the authorization url: no url was prepared")));

  // 6: the state the browser must bring back.
  auto state = query_param(*auth_url, "state");
  if (!state) co_return R(rt::err(std::string("authorization url is missing the state parameter")));
  ctx->expected_state = std::move(*state);

  // 7–10: register, start the task, attach its handle if the slot is still pending.
  ctx->flow_id = rt::uuid_v4();
  ctx->registry = registry;
  {
    auto guard = co_await registry->mutex.lock();
    registry->flows[ctx->flow_id] = FlowSlot{FlowSlot::Pending{}};
  }
  rt::AbortHandle task = rt::spawn(ex, drive_flow(ctx));
  {
    auto guard = co_await registry->mutex.lock();
    auto it = registry->flows.find(ctx->flow_id);
    if (it != registry->flows.end())
      if (auto* pending = std::get_if<FlowSlot::Pending>(&it->second.state)) pending->task = task;
  }
  StartedFlow started;
  started.flow_id = ctx->flow_id;
  started.auth_url = std::move(*auth_url);
  co_return started;
}

}  // namespace

awaitable<rt::Result<StartedFlow, std::string>> OAuthFlows::start(std::string server_url) const {
  return start_in(registry_, std::move(server_url));
}

}  // namespace oauth
