// Following the answer of a POST: JSON, or an SSE stream resumed when it is cut.
#include "mcpkit/streamable_http_state.hpp"

#include "http/sse.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;

namespace streamable {

awaitable<rt::Result<bool, std::string>> read_events(StatePtr s, std::unique_ptr<http::Response> response,
                                                     StreamCursor& cursor, std::optional<RequestId> awaited,
                                                     std::optional<RequestId> swallow) {
  http::SseParser parser;
  bool answered = false;
  std::vector<http::SseEvent> events;
  auto note = [&] {
    if (!parser.last_event_id().empty()) cursor.last_event_id = parser.last_event_id();
    if (parser.retry()) cursor.retry = parser.retry();
  };
  for (;;) {
    auto piece = co_await response->read_some();
    if (!piece) {
      note();
      co_return rt::err(std::move(piece).error());
    }
    if (!*piece) {
      note();
      co_return answered;
    }
    events.clear();
    parser.feed(**piece, events);
    note();
    std::optional<std::string> broken = parser.failure();
    for (auto& e : events) {
      if (e.type != "message") continue;
      auto m = parse_message(e.data);
      if (!m && m.error() == kTooDeep) broken = "invalid SSE message: " + m.error();
      if (!m) continue;  // priming events and anything else that is not a message
      auto id = answered_id(*m);
      if (id && awaited && *id == *awaited) answered = true;
      if (id && swallow && *id == *swallow) continue;
      s->deliver(std::move(*m));
    }
    if (answered) co_return true;
    if (broken) {
      cursor.last_event_id.clear();  // not resumed: the server would send the same again
      co_return rt::err(std::move(*broken));
    }
  }
}

// Follows one SSE answer to its end, resuming it with GET and Last-Event-ID when the
// server cut it before the answer to `awaited` came.
awaitable<Done> follow_stream(StatePtr s, std::unique_ptr<http::Response> response, std::optional<RequestId> awaited,
                              std::optional<RequestId> swallow) {
  StreamCursor cursor;
  for (int resumed = 0;; ++resumed) {
    auto ended = co_await read_events(s, std::move(response), cursor, awaited, swallow);
    if (ended && *ended) co_return Done{};
    if (!awaited) co_return Done{};
    if (cursor.last_event_id.empty() || resumed >= s->config.max_resumptions) {
      if (!ended) co_return rt::err(std::move(ended).error());
      co_return rt::err(std::string("SSE stream ended before the response arrived"));
    }
    co_await sleep_for(cursor.wait(s->config.default_retry));
    http::Request get = s->build("GET", std::nullopt, s->current_session(), "text/event-stream");
    get.headers.push_back({"Last-Event-ID", cursor.last_event_id});
    auto again = co_await s->client->send(std::move(get));
    if (!again) co_return rt::err(std::move(again).error());
    if ((*again)->status() < 200 || (*again)->status() >= 300) {
      auto failed = std::move(again).value();
      std::string text = co_await status_failure(std::move(failed));
      co_return rt::err(std::move(text));
    }
    response = std::move(again).value();
  }
}

// Takes in the answer of a POST: JSON, an event stream, or nothing for what is no request.
awaitable<Done> take_answer(StatePtr s, std::unique_ptr<http::Response> r, const Message& sent,
                            std::optional<RequestId> swallow) {
  const RequestId* id = request_id(sent);
  std::string type = media_type(*r);
  if (!id) {
    // Accepted. A stream here (where none belongs) may never end: it is dropped with its
    // connection instead of read.
    if (type != "text/event-stream") (void)co_await r->read_all(kJsonBodyLimit);  // lets the connection be reused
    co_return Done{};
  }
  if (type == "text/event-stream") co_return co_await follow_stream(s, std::move(r), *id, swallow);
  if (type == "application/json") {
    auto body = co_await r->read_all(kJsonBodyLimit);
    if (!body) co_return rt::err(std::move(body).error());
    auto m = parse_message(*body);
    if (!m) co_return rt::err("invalid JSON-RPC answer: " + m.error());
    auto answered = answered_id(*m);
    if (!(swallow && answered && *answered == *swallow)) s->deliver(std::move(*m));
    co_return Done{};
  }
  if (r->status() == 202) co_return rt::err(std::string("the server accepted a request without answering it"));
  co_return rt::err("unexpected content type: " + (type.empty() ? std::string("none") : type));
}

}  // namespace streamable

}  // namespace mcpkit
