// A new session after the server forgot ours.
#include "mcpkit/streamable_http_state.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;

namespace streamable {

awaitable<Done> renew_session(StatePtr s, std::optional<std::string> stale) {
  auto guard = co_await s->renew_mutex.lock();
  std::optional<Message> init;
  {
    std::lock_guard lock(s->mutex);
    // Renewed by another request meanwhile. Until then requests keep the stale id: its
    // 404 brings them here, to wait for the new one.
    if (s->session != stale) co_return Done{};
    init = s->initialize;
  }
  if (!init) co_return rt::err(std::string("session expired before it was initialized"));
  auto id = std::get<Request>(*init).id;
  auto started = co_await post(s, *init, false, id);
  if (!started) co_return started;
  Message initialized = Notification{"notifications/initialized", std::nullopt};
  auto ready = co_await post_bounded(s, initialized, false);
  if (!ready) co_return ready;
  // The server's own stream belonged to the old session.
  s->start_listening();
  co_return Done{};
}

}  // namespace streamable

}  // namespace mcpkit
