// HTTP/2 connections: the coroutines around H2Session. One reader feeds it the socket's
// bytes, one writer sends what it has to say, and each request runs as a task of its own
// on the connection's strand, cancelled when its stream or the connection ends.

#include <array>
#include <map>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include "http/deadline.hpp"
#include "http/h2_session.hpp"
#include "http/server_detail.hpp"

namespace http::detail {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;

class H2Connection;

// One request stream as its task sees it. Touched only on the connection's strand.
struct H2Stream {
  H2Stream(std::int32_t stream_id, const asio::any_io_executor& ex, std::shared_ptr<BodyBudget> bodies)
      : id(stream_id), wake(ex), share(std::move(bodies)) {}
  std::int32_t id;
  asio::cancellation_signal cancel;
  bool running = true;  // the task has not completed, so `cancel` reaches it
  Wakeup wake;          // body data came, the body ended, queued bytes were sent, or the stream closed
  bool closed = false;
  std::string body;
  std::size_t body_bytes = 0;
  std::size_t unconsumed = 0;  // received but not given back to the peer's window
  bool body_ended = false;
  bool reading = false;
  bool discarding = false;  // too large, or its handler is done: arriving data is dropped
  bool too_large = false;
  bool over_budget = false;  // the listener holds too many body bytes to take this one's
  bool waiting_for_room = false;  // its answer waits for the connection's unsent bytes to drop
  bool answered = false;  // its answer is complete: only the peer's side of the stream is left
  std::size_t pending_bytes = 0;  // body bytes counted in the connection's totals until answered
  bool counted_whole = false;     // ... and among the whole bodies whose answers are to come
  bool withheld = false;          // received bytes not given back: the connection's bounds are full
  Clock::time_point held_since;
  Clock::duration held_for{};  // withheld so far, which the body's deadlines do not count
  BodyShare share;  // what `body` holds of the listener's budget
};

class H2Connection final : public H2Session::Events, public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(tcp::socket socket, RequestHandler handler, const ConnectionTerms& terms,
               const asio::any_io_executor& ex)
      : socket_(std::move(socket)),
        handler_(std::move(handler)),
        limits_(terms.limits),
        slot_(terms.slot),
        bodies_(terms.bodies),
        ex_(ex),
        session_(H2Settings{limits_.max_concurrent_streams, limits_.max_head_bytes, limits_.max_body_bytes}, *this),
        writer_wake_(ex) {}

  awaitable<void> run(std::string initial);
  awaitable<rt::Result<std::string, BodyError>> read_body(std::shared_ptr<H2Stream> stream);
  bool closed() const { return closed_; }

  void on_request(std::int32_t id, H2Request request, bool ended) override;
  void on_body(std::int32_t id, std::string_view data) override;
  void on_body_end(std::int32_t id) override;
  void on_closed(std::int32_t id, std::uint32_t error_code) override;
  void on_sent(std::int32_t id) override;

 private:
  awaitable<void> reader();
  awaitable<void> writer();
  awaitable<void> stall_watch();
  bool room_for_more(const H2Stream& stream) const {
    return session_.queued(stream.id) < limits_.max_unsent_bytes &&
           session_.queued_total() < limits_.max_connection_unsent_bytes;
  }
  static awaitable<void> serve_stream(std::shared_ptr<H2Connection> self, std::shared_ptr<H2Stream> stream,
                                      ServerRequest request);
  awaitable<void> answer(H2Stream& stream, ServerResponse response);
  std::shared_ptr<H2Stream> find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }
  void give_back(H2Stream& stream) {
    session_.consume(stream.id, stream.unconsumed);
    stream.unconsumed = 0;
  }
  bool at_unsent_limit() const { return session_.queued_total() >= limits_.max_connection_unsent_bytes; }
  // At the limit, and the peer took nothing for a moment: a reader that is merely behind
  // (its windows open as it reads) keeps getting its new streams served.
  bool peer_stalled() const {
    const auto grace = std::min<Clock::duration>(limits_.io_timeout / 8, std::chrono::milliseconds(250));
    return at_unsent_limit() && Clock::now() - last_taken_ >= grace;
  }
  bool may_open_window(const H2Stream& stream) const;
  // Gives a read body's received bytes back to the peer's window, or holds them while the
  // connection's bounds are full; reopen_windows() gives back what was held once they are not.
  void open_window(H2Stream& stream);
  void reopen_windows();
  // The stream's body is whole: its handler has all it will build an answer from.
  void count_whole(H2Stream& stream) {
    if (stream.counted_whole) return;
    stream.counted_whole = true;
    whole_body_bytes_ += stream.pending_bytes;
  }
  // The stream's body no longer stands for an answer to come.
  void settle_body(H2Stream& stream) {
    pending_body_bytes_ -= stream.pending_bytes;
    if (stream.counted_whole) whole_body_bytes_ -= stream.pending_bytes;
    stream.counted_whole = false;
    stream.pending_bytes = 0;
  }
  // A stream answered (or refused) before its handler ran: only the peer's side is left.
  void settled(std::int32_t id);
  void shutdown();
  // A connection is idle (the cap may close it) when each of its open streams has its whole
  // answer: a request body the handler did not want, trickled on after the answer, must not
  // make it busy.
  void refresh_idle() {
    const bool idle = session_.open_streams() <= answered_;
    if (idle && !idle_) idle_since_ = Clock::now();
    idle_ = idle;
    if (slot_ != nullptr) slot_->set_idle(idle);
  }

  tcp::socket socket_;
  RequestHandler handler_;
  ServerLimits limits_;
  ConnectionSlot* slot_;  // the connection's own, null once it is shut down
  std::shared_ptr<BodyBudget> bodies_;
  asio::any_io_executor ex_;
  H2Session session_;
  Wakeup writer_wake_;
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  bool closed_ = false;
  Clock::time_point idle_since_ = Clock::now();  // when the last open stream closed
  bool idle_ = true;             // as refresh_idle() last found it
  std::size_t answered_ = 0;     // open streams whose answer is complete
  std::size_t pending_body_bytes_ = 0;  // body bytes of streams not answered yet
  std::size_t whole_body_bytes_ = 0;    // the part of them in bodies that are whole
  bool windows_held_ = false;           // some stream's received bytes wait to be given back
  std::uint64_t sends_ = 0;  // counts the times queued answer bytes were taken for sending
  Clock::time_point last_taken_ = Clock::now();  // answer bytes were taken, or none waited
};

class H2Body final : public RequestBody {
 public:
  H2Body(std::weak_ptr<H2Connection> conn, std::shared_ptr<H2Stream> stream)
      : conn_(std::move(conn)), stream_(std::move(stream)) {}
  awaitable<rt::Result<std::string, BodyError>> read_all() override {
    std::shared_ptr<H2Connection> conn = conn_.lock();
    if (!conn || taken_) co_return rt::err(BodyError{BodyError::Kind::failed, "request body already read"});
    taken_ = true;
    co_return co_await conn->read_body(stream_);
  }

 private:
  std::weak_ptr<H2Connection> conn_;
  std::shared_ptr<H2Stream> stream_;
  bool taken_ = false;
};

awaitable<rt::Result<std::string, BodyError>> H2Connection::read_body(std::shared_ptr<H2Stream> stream) {
  using R = rt::Result<std::string, BodyError>;
  H2Stream& s = *stream;
  s.reading = true;
  if (!closed_) open_window(s);
  writer_wake_.notify();
  const Clock::time_point started = Clock::now();
  for (;;) {
    if (s.over_budget) {
      co_return R(rt::err(BodyError{BodyError::Kind::too_large, "too many request bodies in flight"}));
    }
    if (s.too_large) co_return R(rt::err(BodyError{BodyError::Kind::too_large, "request body too large"}));
    if (s.body_ended) co_return R(std::move(s.body));
    if (s.closed || closed_) co_return R(rt::err(BodyError{BodyError::Kind::failed, "request body incomplete"}));
    if (s.withheld) {
      // The peer may not send: the wait is ours, not its.
      co_await s.wake.wait(limits_.io_timeout);
      continue;
    }
    // Each wait is bounded, and so is the whole body, however it trickles.
    auto left = body_deadline(limits_, started + s.held_for, s.body_bytes) - Clock::now();
    if (left <= Clock::duration::zero()) co_return R(rt::err(BodyError{BodyError::Kind::failed, "operation timed out"}));
    auto wait = std::min(limits_.io_timeout, std::chrono::ceil<std::chrono::milliseconds>(left));
    bool woke = co_await s.wake.wait(wait);
    if (!woke) co_return R(rt::err(BodyError{BodyError::Kind::failed, "operation timed out"}));
  }
}

void H2Connection::settled(std::int32_t id) {
  auto stream = std::make_shared<H2Stream>(id, ex_, nullptr);
  stream->running = false;
  stream->discarding = true;
  stream->answered = true;
  streams_[id] = stream;
  ++answered_;
  refresh_idle();
  writer_wake_.notify();
}

void H2Connection::on_request(std::int32_t id, H2Request request, bool ended) {
  if (peer_stalled()) {
    // The peer is not taking the answers it has: no more are built for it meanwhile.
    session_.reset(id, NGHTTP2_REFUSED_STREAM);
    settled(id);
    return;
  }
  auto stream = std::make_shared<H2Stream>(id, ex_, bodies_);
  if (request.content_length && !stream->share.has_room(*request.content_length)) {
    std::vector<H2Field> headers{H2Field{"content-type", "text/plain; charset=utf-8"}};
    session_.respond(id, 503, headers, std::string(refusal_text(503)));
    settled(id);
    return;
  }
  stream->body_ended = ended;
  streams_[id] = stream;
  refresh_idle();
  ServerRequest r;
  r.version = HttpVersion::h2;
  r.method = std::move(request.method);
  r.target = std::move(request.path);
  r.authority = std::move(request.authority);
  for (H2Field& f : request.headers) r.headers.push_back(Header{std::move(f.name), std::move(f.value)});
  r.body = std::make_shared<H2Body>(weak_from_this(), stream);
  // co_spawn only queues the task, so the session is not re-entered from here.
  auto task = serve_stream(shared_from_this(), stream, std::move(r));
  asio::co_spawn(ex_, std::move(task),
                 asio::bind_cancellation_slot(stream->cancel.slot(), [stream](std::exception_ptr) {
                   stream->running = false;
                 }));
}

void H2Connection::on_body(std::int32_t id, std::string_view data) {
  std::shared_ptr<H2Stream> stream = find(id);
  if (!stream || stream->discarding) {
    session_.consume(id, data.size());
    return;
  }
  H2Stream& s = *stream;
  s.body_bytes += data.size();
  bool over_budget = s.body_bytes <= limits_.max_body_bytes && !s.share.grow(data.size());
  if (s.body_bytes > limits_.max_body_bytes || over_budget) {
    s.too_large = !over_budget;
    s.over_budget = over_budget;
    s.share.release();
    s.discarding = true;
    std::string().swap(s.body);
    settle_body(s);
    s.withheld = false;
    s.unconsumed += data.size();
    give_back(s);
  } else {
    s.body.append(data);
    s.unconsumed += data.size();
    s.pending_bytes += data.size();
    pending_body_bytes_ += data.size();
    if (s.reading) open_window(s);
  }
  s.wake.notify();
}

void H2Connection::on_body_end(std::int32_t id) {
  std::shared_ptr<H2Stream> stream = find(id);
  if (!stream) return;
  stream->body_ended = true;
  if (!stream->discarding) count_whole(*stream);
  stream->wake.notify();
}

void H2Connection::on_closed(std::int32_t id, std::uint32_t) {
  std::shared_ptr<H2Stream> stream = find(id);
  if (stream) {
    if (stream->answered) --answered_;
    settle_body(*stream);
    streams_.erase(id);
  }
  refresh_idle();
  if (!stream) return;
  writer_wake_.notify();  // its share of the bounds may let held windows open
  stream->closed = true;
  stream->wake.notify();
  // Reset by the peer, or answered in full: either way its task has nothing left to do.
  if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
}

void H2Connection::on_sent(std::int32_t id) {
  ++sends_;
  last_taken_ = Clock::now();
  if (std::shared_ptr<H2Stream> stream = find(id)) stream->wake.notify();
  if (session_.queued_total() >= limits_.max_connection_unsent_bytes) return;
  for (auto& [other, waiting] : streams_) {
    if (waiting->waiting_for_room) waiting->wake.notify();
  }
}

awaitable<void> H2Connection::serve_stream(std::shared_ptr<H2Connection> self, std::shared_ptr<H2Stream> stream,
                                           ServerRequest request) {
  ServerResponse response = co_await self->handler_(std::move(request));
  // What the body held is the handler's business no more.
  stream->share.release();
  if (stream->closed || self->closed_) co_return;
  if (!stream->body_ended) {
    // Nobody reads the rest: keep the peer's window open and drop what comes.
    stream->discarding = true;
    stream->withheld = false;
    std::string().swap(stream->body);
    self->give_back(*stream);
  }
  co_await self->answer(*stream, std::move(response));
  if (stream->closed || self->closed_ || stream->answered) co_return;
  stream->answered = true;
  ++self->answered_;
  self->settle_body(*stream);
  self->refresh_idle();
  self->writer_wake_.notify();
}

bool H2Connection::may_open_window(const H2Stream& stream) const {
  if (at_unsent_limit()) return false;
  if (pending_body_bytes_ < limits_.max_connection_body_bytes) return true;
  // Whole bodies are answers to come: past the bound none more is let through until one
  // is answered.
  if (whole_body_bytes_ >= limits_.max_connection_body_bytes) return false;
  // Full of bodies begun: the oldest goes on, so they end one at a time instead of none.
  for (const auto& [id, other] : streams_) {
    if (other->reading && !other->body_ended && !other->discarding) return other.get() == &stream;
  }
  return false;
}

void H2Connection::open_window(H2Stream& stream) {
  if (stream.unconsumed == 0 || stream.discarding) return;
  if (!may_open_window(stream)) {
    if (!stream.withheld) stream.held_since = Clock::now();
    stream.withheld = true;
    windows_held_ = true;
    return;
  }
  if (stream.withheld) {
    stream.withheld = false;
    stream.held_for += Clock::now() - stream.held_since;
    stream.wake.notify();
  }
  give_back(stream);
}

void H2Connection::reopen_windows() {
  if (!windows_held_ || closed_) return;
  windows_held_ = false;
  for (auto& [id, stream] : streams_) {
    if (stream->withheld) open_window(*stream);
  }
}

awaitable<void> H2Connection::answer(H2Stream& stream, ServerResponse response) {
  std::vector<H2Field> fields;
  for (Header& h : response.headers) {
    if (sendable_header(h)) fields.push_back(H2Field{std::move(h.name), std::move(h.value)});
  }
  if (!response.stream) {
    session_.respond(stream.id, response.status, fields, std::move(response.body));
    writer_wake_.notify();
    co_return;
  }
  std::shared_ptr<BodyStream> body = std::move(response.stream);
  bool started = session_.respond(stream.id, response.status, fields, std::nullopt);
  writer_wake_.notify();
  if (!started) co_return;
  for (;;) {
    // A peer that does not take what was sent holds back this connection's streams only,
    // and no more than the bounds of what waits unsent.
    while (!room_for_more(stream)) {
      stream.waiting_for_room = true;
      co_await stream.wake.wait();
      stream.waiting_for_room = false;
      if (stream.closed || closed_) co_return;
    }
    std::optional<std::string> chunk = co_await body->next();
    if (stream.closed || closed_) co_return;
    if (!chunk) {
      session_.end(stream.id);
      writer_wake_.notify();
      co_return;
    }
    session_.push(stream.id, std::move(*chunk));
    writer_wake_.notify();
  }
}

awaitable<void> H2Connection::reader() {
  auto ex = co_await asio::this_coro::executor;
  std::array<char, kReadChunk> chunk;
  for (;;) {
    if (session_.failed() || session_.finished()) {
      // Only the writer's last frames (a GOAWAY) are left; it ends the connection.
      asio::steady_timer forever(ex, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::use_awaitable);
    }
    asio::steady_timer deadline(ex);
    // Without a stream, or with only answered ones, the connection is idle: what comes
    // meanwhile (PING, SETTINGS, a head trickled byte by byte, an unwanted body trickled on
    // after its answer) does not hold it open for longer, unless answers still wait unsent.
    const bool idle = idle_ && session_.queued_total() == 0;
    if (idle) deadline.expires_at(idle_since_ + limits_.idle_timeout);
    else deadline.expires_after(limits_.idle_timeout);
    auto read = socket_.async_read_some(asio::buffer(chunk), asio::bind_executor(ex, asio::deferred));
    IoResult r = co_await before(deadline, ex, std::move(read));
    if (r.ec == asio::error::timed_out) {
      if (idle_ && session_.queued_total() == 0 && Clock::now() >= idle_since_ + limits_.idle_timeout) co_return;
      continue;
    }
    if (r.ec || r.bytes == 0) co_return;
    session_.receive(std::string_view(chunk.data(), r.bytes));
    writer_wake_.notify();
  }
}

awaitable<void> H2Connection::writer() {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Outside nghttp2's callbacks: what was sent or answered meanwhile may free the bounds.
    reopen_windows();
    if (session_.queued_total() == 0) last_taken_ = Clock::now();
    std::string out = session_.take_output(kWriteChunk);
    if (out.empty()) {
      if (session_.finished()) co_return;
      co_await writer_wake_.wait();
      continue;
    }
    asio::steady_timer deadline(ex);
    deadline.expires_after(limits_.io_timeout);
    auto send = asio::async_write(socket_, asio::buffer(out), asio::bind_executor(ex, asio::deferred));
    IoResult r = co_await before(deadline, ex, std::move(send));
    if (r.ec) co_return;
  }
}

// Ends when answer bytes have waited unsent for io_timeout with none taken meanwhile: a peer
// that keeps its flow-control windows shut (or never reads) holds its answers no longer.
awaitable<void> H2Connection::stall_watch() {
  auto ex = co_await asio::this_coro::executor;
  const auto step = std::max<std::chrono::milliseconds>(limits_.io_timeout / 8, std::chrono::milliseconds(10));
  Clock::time_point progress = Clock::now();
  std::uint64_t seen = sends_;
  for (;;) {
    asio::steady_timer tick(ex, step);
    co_await tick.async_wait(asio::use_awaitable);
    Clock::time_point now = Clock::now();
    if (session_.queued_total() == 0 || sends_ != seen) {
      progress = now;
      seen = sends_;
      continue;
    }
    if (now - progress >= limits_.io_timeout) co_return;
  }
}

void H2Connection::shutdown() {
  closed_ = true;
  slot_ = nullptr;
  boost::system::error_code ignored;
  socket_.close(ignored);
  std::map<std::int32_t, std::shared_ptr<H2Stream>> streams;
  streams.swap(streams_);
  for (auto& [id, stream] : streams) {
    stream->closed = true;
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
  }
}

awaitable<void> H2Connection::run(std::string initial) {
  using namespace asio::experimental::awaitable_operators;
  // Runs on every way out, cancellation included: the socket closes and every request
  // task is cancelled; they hold the connection alive until they have unwound.
  struct Closer {
    H2Connection* conn;
    ~Closer() { conn->shutdown(); }
  } closer{this};
  session_.receive(initial);
  writer_wake_.notify();
  auto reading = reader();
  auto writing = writer();
  auto watching = stall_watch();
  co_await (std::move(reading) || std::move(writing) || std::move(watching));
}

}  // namespace

awaitable<void> serve_h2(tcp::socket socket, std::string initial, RequestHandler handler, ConnectionTerms terms) {
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<H2Connection>(std::move(socket), std::move(handler), terms, ex);
  co_await conn->run(std::move(initial));
}

}  // namespace http::detail
