// Posting one message: a request in a task of its own, the rest in order by one task.
#include "mcpkit/streamable_http_state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace streamable {

// Sends one message and returns once take_answer() is done with the response. may_renew permits
// one session renewal; swallow goes on to take_answer(), and renew_session() sets it to the id of
// the initialize it repeats. The message is held by reference, so the caller must keep it alive
// until this finishes.
awaitable<Done> post(StatePtr s, const Message& message, bool may_renew, std::optional<RequestId> swallow) {
  const bool is_initialize = [&] {
    auto* r = std::get_if<Request>(&message);
    return r && r->method == "initialize";
  }();
  // An initialize carries no session id, so a 404 to it is a plain failure and cannot start a
  // renewal.
  std::optional<std::string> sid = is_initialize ? std::nullopt : s->current_session();
  std::string body = serialize(message);
  http::Request req = s->build("POST", std::move(body), sid, "application/json, text/event-stream");
  auto sent = co_await s->client->send(std::move(req));
  if (!sent) co_return rt::err(std::move(sent).error());
  std::unique_ptr<http::Response> r = std::move(sent).value();
  if (r->status() == 404 && sid && may_renew) {
    // Let go of the refused response first, so it is not held through the whole new handshake.
    r.reset();
    // The id that got the 404 goes along: if another request has replaced it by now,
    // renew_session() returns at once and the message is just sent again.
    auto renewed = co_await renew_session(s, sid);
    if (!renewed) co_return rt::err("session expired and a new one could not be started: " + renewed.error());
    // With may_renew false, a second 404 ends as an ordinary status failure instead of looping.
    co_return co_await post(s, message, false, swallow);
  }
  if (r->status() < 200 || r->status() >= 300) {
    std::string text = co_await status_failure(std::move(r));
    co_return rt::err(std::move(text));
  }
  if (is_initialize) {
    auto given = r->header("mcp-session-id");
    std::lock_guard lock(s->mutex);
    // Assigned even when the header is absent: a server that gives no id also clears the one
    // before.
    s->session = given;
  }
  co_return co_await take_answer(s, std::move(r), message, swallow);
}

// Takes the message by value because the task runs on after write() has returned and its argument
// may be gone.
awaitable<void> post_request(StatePtr s, Message message) {
  RequestId id = std::get<Request>(message).id;
  auto done = co_await post(s, message, true, std::nullopt);
  if (!done) s->fail_request(id, std::move(done).error());
}

awaitable<Done> post_bounded(StatePtr s, const Message& message, bool may_renew) {
  auto exchange = post(s, message, may_renew, std::nullopt);
  // One limit covers the whole of post(), a renewal included. With 10000 ms, a renewal that takes
  // 4000 leaves 6000 for sending the message again.
  asio::steady_timer limit(co_await asio::this_coro::executor, s->config.accept_limit);
  auto waited = limit.async_wait(asio::use_awaitable);
  auto outcome = co_await (std::move(exchange) || std::move(waited));
  // Index 1 is the timer; by then the exchange has been cancelled.
  if (outcome.index() == 1) co_return rt::err(std::string("operation timed out"));
  co_return std::get<0>(std::move(outcome));
}

awaitable<void> post_in_order(StatePtr s) {
  for (;;) {
    auto next = co_await s->outbox_rx.recv();
    if (!next) break;
    Done accepted = Done{};
    try {
      accepted = co_await post_bounded(s, next->message, true);
    } catch (const boost::system::system_error& e) {
      // An abort of this task has to leave the loop; taken as a failed message, it would let the
      // poster carry on with the next one.
      if (e.code() == asio::error::operation_aborted) throw;
      accepted = rt::err(std::string(e.what()));
    } catch (const std::exception& e) {
      // Every later message still needs the poster.
      accepted = rt::err(std::string(e.what()));
    }
    // Once the server knows we are ready, it may start talking on its own.
    auto* n = std::get_if<Notification>(&next->message);
    // renew_session() posts its own notification without this queue, so it calls start_listening()
    // itself.
    if (accepted && n && n->method == "notifications/initialized") s->start_listening();
    // Nobody else learns of a failure: the message has no answer to fail.
    next->done.send(std::move(accepted));
  }
}

}  // namespace streamable

}  // namespace mcpkit
