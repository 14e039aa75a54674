/*
 * Moves messages between the caller and the tasks that run the HTTP exchanges, through one shared
 * State. write() starts a task for each request and queues other messages for the single posting
 * task that the constructor starts; read() takes what arrives in the inbox. Tasks hold the State
 * by shared pointer, never the transport, so they can unwind after it is gone. The State's mutex
 * is held for short blocks and released before any co_await.
 */
#include "mcpkit/streamable_http.hpp"

#include "mcpkit/streamable_http_state.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace streamable;

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, std::shared_ptr<http::Client> client,
                                                 StreamableHttpConfig config)
    : state_(std::make_shared<State>(std::move(executor), std::move(client), std::move(config))) {
  StatePtr s = state_;
  s->spawn([s]() { return post_in_order(s); });
}

awaitable<std::optional<Message>> StreamableHttpTransport::read() {
  auto s = state_;
  co_return co_await s->inbox_rx.recv();
}

awaitable<rt::Result<void, std::string>> StreamableHttpTransport::write(const Message& message) {
  StatePtr s = state_;
  {
    std::lock_guard lock(s->mutex);
    if (s->closed) co_return rt::err(std::string("transport closed"));
    // Kept so that renew_session() can send the same initialize again once the server answers 404
    // for the session.
    if (auto* r = std::get_if<Request>(&message); r && r->method == "initialize") s->initialize = message;
  }
  if (auto* r = std::get_if<Request>(&message)) {
    s->spawn_request(r->id, [s, message]() { return post_request(s, message); });
    co_return Done{};
  }
  // "notifications/initialized" ends the handshake, which must fail when the server
  // refuses it: the one message whose acceptance write() waits for.
  auto* n = std::get_if<Notification>(&message);
  const bool handshake = n && n->method == "notifications/initialized";
  auto outcome = rt::unbounded_channel<Done>();
  rt::Receiver<Done> accepted = std::move(outcome.second);
  Outbound out{message, handshake ? std::move(outcome.first) : rt::Sender<Done>{}};
  if (!s->outbox_tx.send(std::move(out))) co_return rt::err(std::string("transport closed"));
  if (!handshake) co_return Done{};
  auto done = co_await accepted.recv();
  bool closed;
  {
    std::lock_guard lock(s->mutex);
    closed = s->closed;
  }
  // No value means the poster went away without reporting. A failure that arrives once the
  // transport is closed is put down to the closing, but an acceptance still counts.
  if (!done || (!*done && closed)) co_return rt::err(std::string("transport closed"));
  co_return std::move(*done);
}

void StreamableHttpTransport::abandon(const RequestId& id) {
  rt::AbortHandle exchange;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->requests.find(id);
    if (it == state_->requests.end()) return;
    // Taking the entry out under the lock makes a second abandon() of the same id find nothing and
    // return.
    exchange = std::move(it->second);
    state_->requests.erase(it);
  }
  // Its response goes with it, and so does its connection, stream and all.
  exchange.abort();
}

void StreamableHttpTransport::on_request_failure(RequestFailure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failure = std::move(failure);
}

std::optional<std::string> StreamableHttpTransport::end_reason() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended_because;
}

std::optional<std::string> StreamableHttpTransport::session_id() const { return state_->current_session(); }

}  // namespace mcpkit
