// The GET stream of what the server sends unasked.
#include "mcpkit/streamable_http_state.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;

namespace streamable {

namespace {

// The stream of what the server sends unasked. A 405 means the server offers none;
// other refusals and repeated failures to open it end it too, since the session's
// answers do not depend on it.
awaitable<void> listen(StatePtr s, std::uint64_t generation) {
  StreamCursor cursor;
  int failures = 0;
  while (failures < s->config.max_resumptions && s->listening_generation() == generation) {
    http::Request get = s->build("GET", std::nullopt, s->current_session(), "text/event-stream");
    if (!cursor.last_event_id.empty()) get.headers.push_back({"Last-Event-ID", cursor.last_event_id});
    auto opened = co_await s->client->send(std::move(get));
    if (opened && (*opened)->status() >= 200 && (*opened)->status() < 300 &&
        media_type(**opened) == "text/event-stream") {
      failures = 0;
      std::unique_ptr<http::Response> stream = std::move(opened).value();
      (void)co_await read_events(s, std::move(stream), cursor, std::nullopt, std::nullopt);
    } else if (opened) {
      co_return;  // 405 and every other refusal; a 404 is followed by a new session
    } else {
      ++failures;
    }
    co_await sleep_for(cursor.wait(s->config.default_retry));
  }
}

}  // namespace

}  // namespace streamable

void StreamableHttpTransport::State::start_listening() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex);
    generation = ++listen_generation;
  }
  auto self = shared_from_this();
  spawn([self, generation]() { return streamable::listen(self, generation); });
}

}  // namespace mcpkit
