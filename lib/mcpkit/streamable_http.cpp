#include "mcpkit/streamable_http.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "http/sse.hpp"
#include "jsonio/utf8.hpp"
#include "rt/ascii.hpp"
#include "rt/async_mutex.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"

namespace mcpkit {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

using Done = rt::Result<void, std::string>;

constexpr std::size_t kJsonBodyLimit = 64 * 1024 * 1024;
constexpr std::size_t kErrorBodyPreview = 300;

// The media type without parameters, lower case.
std::string media_type(const http::Response& r) {
  std::string t = rt::ascii_lower(r.header("content-type").value_or(""));
  if (auto semi = t.find(';'); semi != std::string::npos) t.resize(semi);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t;
}

std::string status_text(unsigned status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string out = "HTTP status " + std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") out += " " + std::string(reason);
  return out;
}

const RequestId* request_id(const Message& m) {
  if (auto* r = std::get_if<Request>(&m)) return &r->id;
  return nullptr;
}

// The id a server message answers, if it is an answer.
std::optional<RequestId> answered_id(const Message& m) {
  if (auto* r = std::get_if<Response>(&m)) return r->id;
  if (auto* e = std::get_if<ErrorResponse>(&m)) return e->id;
  return std::nullopt;
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

struct StreamableHttpTransport::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, std::shared_ptr<http::Client> c, StreamableHttpConfig cfg)
      : executor(std::move(ex)), client(std::move(c)), config(std::move(cfg)) {
    auto [tx, rx] = rt::unbounded_channel<Message>();
    inbox_tx = std::move(tx);
    inbox_rx = std::move(rx);
  }

  asio::any_io_executor executor;
  std::shared_ptr<http::Client> client;
  StreamableHttpConfig config;
  rt::Sender<Message> inbox_tx;
  rt::Receiver<Message> inbox_rx;  // read() only
  rt::AsyncMutex renew_mutex;       // one new session at a time

  mutable std::mutex mutex;
  std::optional<std::string> session;
  std::optional<std::string> protocol_version;
  std::optional<Message> initialize;  // kept to start a new session after a 404
  RequestFailure failure;
  std::optional<std::string> ended_because;
  bool closed = false;
  // Counts the GET streams started: one per session, an older one stops by itself.
  std::uint64_t listen_generation = 0;
  std::vector<rt::AbortHandle> tasks;

  std::uint64_t listening_generation() const {
    std::lock_guard lock(mutex);
    return listen_generation;
  }
  void start_listening();

  void spawn(std::function<awaitable<void>()> body) {
    std::lock_guard lock(mutex);
    if (closed) return;
    std::erase_if(tasks, [](const rt::AbortHandle& h) { return h.is_finished(); });
    tasks.push_back(rt::spawn(executor, std::move(body)));
  }

  std::optional<std::string> current_session() const {
    std::lock_guard lock(mutex);
    return session;
  }

  // The transport's own headers first; configured ones cannot replace them.
  http::Request build(std::string method, std::optional<std::string> body, const std::optional<std::string>& sid,
                      const char* accept) const {
    http::Request req;
    req.method = std::move(method);
    req.url = config.url;
    req.headers.push_back({"Accept", accept});
    if (body) {
      req.headers.push_back({"Content-Type", "application/json"});
      req.body = std::move(*body);
    }
    std::optional<std::string> version;
    {
      std::lock_guard lock(mutex);
      version = protocol_version;
    }
    if (sid) req.headers.push_back({"Mcp-Session-Id", *sid});
    if (version) req.headers.push_back({"MCP-Protocol-Version", *version});
    for (const auto& h : config.headers) req.headers.push_back(h);
    req.secret_headers = config.secret_headers;
    return req;
  }

  // Hands a server message to read(); notes the protocol version the server chose.
  void deliver(Message m) {
    if (auto* r = std::get_if<Response>(&m)) {
      std::lock_guard lock(mutex);
      const auto* init = initialize ? std::get_if<Request>(&*initialize) : nullptr;
      if (init && init->id == r->id && !protocol_version && r->result.is_object()) {
        auto v = r->result.find("protocolVersion");
        if (v != r->result.end() && v->is_string()) protocol_version = v->get<std::string>();
      }
    }
    inbox_tx.send(std::move(m));
  }

  void fail_request(const RequestId& id, std::string reason) {
    RequestFailure report;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      report = failure;
      if (!report) ended_because = reason;
    }
    // Before a session listens there is no one to tell but the reader: end the
    // connection with the reason, which the handshake reports.
    if (report) report(id, std::move(reason));
    else inbox_tx.close();
  }
};

namespace {

using StatePtr = std::shared_ptr<StreamableHttpTransport::State>;

// A failed status as one text, with the start of the body for the user to read.
awaitable<std::string> status_failure(std::unique_ptr<http::Response> r) {
  if (r->status() == 401) co_return "Auth required: " + status_text(401);
  std::string text = status_text(r->status());
  auto body = co_await r->read_all(16 * 1024);
  if (body && !body->empty()) {
    std::string preview = jsonio::utf8_lossy(body->substr(0, kErrorBodyPreview));
    while (!preview.empty() && (preview.back() == '\n' || preview.back() == '\r')) preview.pop_back();
    text += ": " + preview;
  }
  co_return text;
}

// Where a stream got to, kept across reconnections: each connection gets a parser of
// its own, so a line cut off by a dropped connection is not glued to the next stream.
struct StreamCursor {
  std::string last_event_id;
  std::optional<std::chrono::milliseconds> retry;

  // The server's retry time, within reason: a value of days would park the stream.
  std::chrono::milliseconds wait(std::chrono::milliseconds fallback) const {
    constexpr std::chrono::milliseconds kLongest{std::chrono::minutes(10)};
    return std::min(retry.value_or(fallback), kLongest);
  }
};

// Reads SSE events off `response`, delivering every message, until the stream ends.
// True when the answer to `awaited` was among them.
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
  if (!id) {
    (void)co_await r->read_all(kJsonBodyLimit);  // lets the connection be reused
    co_return Done{};
  }
  std::string type = media_type(*r);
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

awaitable<Done> post(StatePtr s, const Message& message, bool may_renew, std::optional<RequestId> swallow);

// After a 404 on `stale`: the server forgot the session. Starts a new one with the
// initialize request we sent first (its answer stays here), unless another request
// already did.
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
  auto ready = co_await post(s, initialized, false, std::nullopt);
  if (!ready) co_return ready;
  // The server's own stream belonged to the old session.
  s->start_listening();
  co_return Done{};
}

awaitable<Done> post(StatePtr s, const Message& message, bool may_renew, std::optional<RequestId> swallow) {
  const bool is_initialize = [&] {
    auto* r = std::get_if<Request>(&message);
    return r && r->method == "initialize";
  }();
  std::optional<std::string> sid = is_initialize ? std::nullopt : s->current_session();
  std::string body = serialize(message);
  http::Request req = s->build("POST", std::move(body), sid, "application/json, text/event-stream");
  auto sent = co_await s->client->send(std::move(req));
  if (!sent) co_return rt::err(std::move(sent).error());
  std::unique_ptr<http::Response> r = std::move(sent).value();
  if (r->status() == 404 && sid && may_renew) {
    r.reset();
    auto renewed = co_await renew_session(s, sid);
    if (!renewed) co_return rt::err("session expired and a new one could not be started: " + renewed.error());
    co_return co_await post(s, message, false, swallow);
  }
  if (r->status() < 200 || r->status() >= 300) {
    std::string text = co_await status_failure(std::move(r));
    co_return rt::err(std::move(text));
  }
  if (is_initialize) {
    auto given = r->header("mcp-session-id");
    std::lock_guard lock(s->mutex);
    s->session = given;
  }
  co_return co_await take_answer(s, std::move(r), message, swallow);
}

awaitable<void> post_request(StatePtr s, Message message) {
  RequestId id = std::get<Request>(message).id;
  auto done = co_await post(s, message, true, std::nullopt);
  if (!done) s->fail_request(id, std::move(done).error());
}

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

void StreamableHttpTransport::State::start_listening() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex);
    generation = ++listen_generation;
  }
  auto self = shared_from_this();
  spawn([self, generation]() { return listen(self, generation); });
}

namespace {

// Ends the session on the server; bounded, and its outcome does not matter.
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

}  // namespace

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, std::shared_ptr<http::Client> client,
                                                 StreamableHttpConfig config)
    : state_(std::make_shared<State>(std::move(executor), std::move(client), std::move(config))) {}

StreamableHttpTransport::~StreamableHttpTransport() {
  std::vector<rt::AbortHandle> tasks;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    tasks.swap(state_->tasks);
  }
  for (auto& t : tasks) t.abort();
  state_->inbox_tx.close();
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

awaitable<void> StreamableHttpTransport::close() {
  StatePtr s = state_;
  std::vector<rt::AbortHandle> tasks;
  std::optional<std::string> sid;
  {
    std::lock_guard lock(s->mutex);
    if (s->closed) co_return;
    s->closed = true;
    tasks.swap(s->tasks);
    sid = s->session;
  }
  for (auto& t : tasks) t.abort();
  for (auto& t : tasks) (void)co_await t.join();
  if (sid) co_await end_session(s, *sid);
  s->inbox_tx.close();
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
