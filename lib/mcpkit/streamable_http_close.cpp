// Ending the transport: its tasks, then the session on the server.
#include "mcpkit/streamable_http_state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace streamable;

namespace streamable {

// Races the DELETE against close_limit, 2000 ms by default. A failed send comes back as a result,
// so it ends the wait as an answer does, and the outcome is dropped because the transport is
// closed either way.
awaitable<void> end_session(StatePtr s, std::string sid) {
  http::Request del = s->build("DELETE", std::nullopt, sid, "application/json, text/event-stream");
  auto sent = s->client->send(std::move(del));
  asio::steady_timer limit(co_await asio::this_coro::executor, s->config.close_limit);
  auto waited = limit.async_wait(asio::use_awaitable);
  try {
    (void)co_await (std::move(sent) || std::move(waited));
  } catch (const std::exception&) {
  }
}

}  // namespace streamable

// A destructor cannot await, so this aborts the tasks without joining them and sends no DELETE;
// only close() ends the session on the server.
StreamableHttpTransport::~StreamableHttpTransport() {
  std::vector<rt::AbortHandle> tasks;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    tasks.swap(state_->tasks);
    state_->requests.clear();
  }
  for (auto& t : tasks) t.abort();
  state_->inbox_tx.close();
}

awaitable<void> StreamableHttpTransport::close() {
  StatePtr s = state_;
  std::vector<rt::AbortHandle> tasks;
  std::optional<std::string> sid;
  {
    std::lock_guard lock(s->mutex);
    if (s->closed) co_return;
    s->closed = true;
    tasks.swap(s->tasks);
    s->requests.clear();
    sid = s->session;
  }
  for (auto& t : tasks) t.abort();
  // Joined before the DELETE, so that no exchange of ours is still using the session when it ends.
  for (auto& t : tasks) (void)co_await t.join();
  if (sid) co_await end_session(s, *sid);
  // Closed last: the inbox stays open until the DELETE is answered or given up.
  s->inbox_tx.close();
}

}  // namespace mcpkit
