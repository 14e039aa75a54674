// Following the answer of a POST: JSON, or an SSE stream resumed when it is cut.
#include "mcpkit/streamable_http_state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/sse.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace streamable {

namespace {

using Piece = rt::Result<std::optional<std::string>, std::string>;

// The next piece of the body, or nothing when `limit` passed first (the read is then
// cancelled, which closes the connection).
awaitable<std::optional<Piece>> piece_within(http::Response& response, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto read = response.read_some();
  auto waited = timer.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(read) || std::move(waited));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

}  // namespace

awaitable<rt::Result<bool, std::string>> read_events(StatePtr s, std::unique_ptr<http::Response> response,
                                                     StreamCursor& cursor, std::optional<RequestId> awaited,
                                                     std::optional<RequestId> swallow) {
  using Clock = std::chrono::steady_clock;
  http::SseParser parser;
  bool answered = false;
  Clock::time_point tail_until;
  std::size_t tail_bytes = 0;
  std::vector<http::SseEvent> events;
  auto note = [&] {
    if (!parser.last_event_id().empty()) cursor.last_event_id = parser.last_event_id();
    if (parser.retry()) cursor.retry = parser.retry();
  };
  for (;;) {
    std::optional<Piece> got;
    if (!answered) {
      Piece piece = co_await response->read_some();
      got = std::move(piece);
    } else {
      // Read on to the end, within bounds; what comes meanwhile is still delivered.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(tail_until - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) co_return true;
      std::optional<Piece> piece = co_await piece_within(*response, left);
      if (!piece) co_return true;
      got = std::move(piece);
    }
    Piece& piece = *got;
    if (!piece) {
      note();
      if (answered) co_return true;
      co_return rt::err(std::move(piece).error());
    }
    if (!*piece) {
      note();
      co_return answered;
    }
    if (answered) {
      tail_bytes += (*piece)->size();
      if (tail_bytes > s->config.tail_bytes) co_return true;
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
      if (id && awaited && *id == *awaited && !answered) {
        answered = true;
        tail_until = Clock::now() + s->config.tail_limit;
      }
      if (id && swallow && *id == *swallow) continue;
      // A server request on the stream of one of ours (or its resumption) is made for it.
      if (auto* request = std::get_if<Request>(&*m); request && awaited) request->related = *awaited;
      s->deliver(std::move(*m));
    }
    if (answered && broken) co_return true;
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
