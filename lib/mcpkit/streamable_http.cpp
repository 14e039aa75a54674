#include "mcpkit/streamable_http.hpp"

#include "mcpkit/streamable_http_state.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace streamable;

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, std::shared_ptr<http::Client> client,
                                                 StreamableHttpConfig config)
    : state_(std::make_shared<State>(std::move(executor), std::move(client), std::move(config))) {}

awaitable<std::optional<Message>> StreamableHttpTransport::read() {
  auto s = state_;
  co_return co_await s->inbox_rx.recv();
}

awaitable<rt::Result<void, std::string>> StreamableHttpTransport::write(const Message& message) {
  StatePtr s = state_;
  {
    std::lock_guard lock(s->mutex);
    if (s->closed) co_return rt::err(std::string("transport closed"));
    if (auto* r = std::get_if<Request>(&message); r && r->method == "initialize") s->initialize = message;
  }
  if (std::holds_alternative<Request>(message)) {
    s->spawn([s, message]() { return post_request(s, message); });
    co_return Done{};
  }
  auto done = co_await post(s, message, true, std::nullopt);
  if (!done) {
    bool closed;
    {
      std::lock_guard lock(s->mutex);
      closed = s->closed;
    }
    if (closed) co_return rt::err(std::string("transport closed"));
    co_return done;
  }
  // Once the server knows we are ready, it may start talking on its own.
  auto* n = std::get_if<Notification>(&message);
  if (n && n->method == "notifications/initialized") s->start_listening();
  co_return Done{};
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
