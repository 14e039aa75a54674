// HTTP/1.x connections: Beast's request parser fed from our own buffer, so every read has
// its own deadline and cancellation, and bytes a pipelining peer sends early stay queued
// for the next request.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include "http/connection.hpp"
#include "rt/ascii.hpp"
#include "http/deadline.hpp"
#include "http/server_detail.hpp"
#include "http/watchdog.hpp"
#include "rt/awaited_answers.hpp"

namespace http::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
// Reads served from what had arrived already before one that waits.
constexpr int kReadsWithoutWait = 16;

enum class BodyState { unread, done, too_large, broken };

class H1Connection;

// Reads the current request's body through the connection; detached once the handler
// returned, so a body kept past that fails instead of reading the next request.
class H1Body final : public RequestBody {
 public:
  explicit H1Body(H1Connection* conn) : conn_(conn) {}
  awaitable<rt::Result<std::string, BodyError>> read_all() override;
  void detach() { conn_ = nullptr; }

 private:
  H1Connection* conn_;
  bool taken_ = false;
};

// The largest answer after which the connection counts its client's next request as
// awaited (rt::AwaitedAnswers) until the request's first bytes come.
constexpr std::size_t kPollAfterBodyBytes = 16 * 1024;

class H1Connection {
 public:
  H1Connection(tcp::socket& socket, std::string initial, Clock::time_point head_deadline,
               const RequestHandler& handler, const ConnectionTerms& terms)
      : socket_(socket),
        handler_(handler),
        terms_(terms),
        limits_(terms.limits),
        watchdog_(socket.get_executor(), socket),
        awaited_(rt::AwaitedAnswers::of(socket.get_executor())),
        first_head_deadline_(head_deadline) {
    auto room = buffer_.prepare(initial.size());
    asio::buffer_copy(room, asio::buffer(initial));
    buffer_.commit(initial.size());
  }

  awaitable<void> run();
  // Reads the body on: kept in `out` when given, else dropped. At most `limit` bytes.
  awaitable<rt::Result<void, BodyError>> read_body(std::size_t limit, std::string* out);

 private:
  awaitable<IoResult> fill(Clock::time_point deadline, std::size_t cap);
  awaitable<bool> read_head();
  awaitable<bool> answer(ServerResponse response, bool keep_alive);
  // `head` then `body` in one gather write: a large body is sent from where it lies
  // instead of being copied behind its head first.
  awaitable<bool> write(std::string_view head, std::string_view body = {});
  awaitable<bool> stream_body(BodyStream& stream, bool chunked);
  awaitable<void> watch_peer();

  tcp::socket& socket_;
  const RequestHandler& handler_;
  const ConnectionTerms& terms_;
  const ServerLimits& limits_;
  Watchdog watchdog_;
  // Looked up once: the lookup takes the context's service lock.
  rt::AwaitedAnswers& awaited_;
  // The current request's part of the listener's body budget.
  std::optional<BodyShare> body_share_;
  std::optional<Clock::time_point> first_head_deadline_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  BodyState body_state_ = BodyState::unread;
  bool expects_continue_ = false;
  bool head_only_ = false;
  bool is_http10_ = false;
  int reads_without_wait_ = 0;
  std::size_t last_body_bytes_ = 0;  // of the last answer written whole

  friend class H1Body;
};

awaitable<rt::Result<std::string, BodyError>> H1Body::read_all() {
  if (conn_ == nullptr || taken_) co_return rt::err(BodyError{BodyError::Kind::failed, "request body already read"});
  taken_ = true;
  std::string body;
  auto r = co_await conn_->read_body(conn_->limits_.max_body_bytes, &body);
  if (!r) co_return rt::err(std::move(r).error());
  co_return body;
}

// Appends what the socket has to the buffer, up to `cap` bytes held in all.
awaitable<IoResult> H1Connection::fill(Clock::time_point deadline, std::size_t cap) {
  if (buffer_.size() >= cap) co_return IoResult{bhttp::error::buffer_overflow, 0};
  auto room = buffer_.prepare(std::min(kReadChunk, cap - buffer_.size()));
  // What has arrived already is taken without a wait, a few times in a row: then the
  // connection waits once, so a peer that keeps the socket full cannot hold the thread.
  if (++reads_without_wait_ <= kReadsWithoutWait) {
    error_code now_ec;
    const std::size_t got = read_now(socket_, room, now_ec);
    if (!would_block(now_ec)) {
      co_await throw_if_cancelled();
      buffer_.commit(got);
      if (!now_ec && got == 0) now_ec = asio::error::eof;
      co_return IoResult{now_ec, got};
    }
  }
  reads_without_wait_ = 0;
  // The wait's deadline is kept by the connection's watchdog: a read that comes in time
  // leaves no timer to cancel.
  auto [ec, n] = co_await watchdog_.async_read_some(room, deadline, asio::as_tuple(asio::use_awaitable));
  const bool expired = watchdog_.end();
  buffer_.commit(n);
  co_await throw_if_cancelled();
  IoResult r{ec, n};
  if (ec == asio::error::operation_aborted) {
    if (!expired) throw_aborted();
    r = IoResult{asio::error::timed_out, 0};
  }
  if (!r.ec && r.bytes == 0) r.ec = asio::error::eof;
  co_return r;
}

awaitable<rt::Result<void, BodyError>> H1Connection::read_body(std::size_t limit, std::string* out) {
  using R = rt::Result<void, BodyError>;
  auto fail = [this](BodyError::Kind kind, std::string text) {
    body_state_ = kind == BodyError::Kind::too_large ? BodyState::too_large : BodyState::broken;
    return R(rt::err(BodyError{kind, std::move(text)}));
  };
  if (body_state_ == BodyState::broken) co_return fail(BodyError::Kind::failed, "request body incomplete");
  if (expects_continue_ && out != nullptr && buffer_.size() == 0 && !parser_->is_done()) {
    // The client waits for this before it sends the body.
    expects_continue_ = false;
    bool sent = co_await write("HTTP/1.1 100 Continue\r\n\r\n");
    if (!sent) co_return fail(BodyError::Kind::failed, "request body incomplete");
  }
  expects_continue_ = false;
  std::size_t total = 0;
  const Clock::time_point started = Clock::now();
  std::array<char, kReadChunk> scratch;
  while (!parser_->is_done()) {
    error_code ec;
    std::size_t used = 0;
    if (buffer_.size() > 0) {
      parser_->get().body().data = scratch.data();
      parser_->get().body().size = scratch.size();
      used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      std::size_t got = scratch.size() - parser_->get().body().size;
      total += got;
      if (total > limit) co_return fail(BodyError::Kind::too_large, "request body too large");
      if (out != nullptr && !body_share_->grow(got)) {
        co_return fail(BodyError::Kind::too_large, "too many request bodies in flight");
      }
      if (out != nullptr) out->append(scratch.data(), got);
      if (ec == bhttp::error::need_buffer) continue;
      if (ec && ec != bhttp::error::need_more) co_return fail(BodyError::Kind::failed, "malformed request body");
      if (!ec && used > 0) continue;
    }
    if (parser_->is_done()) break;
    // Chunk-size lines and trailers wait in the buffer; bounded like a head.
    // Each wait is bounded, and so is the whole body, however it trickles.
    Clock::time_point whole = body_deadline(limits_, started, total);
    if (Clock::now() >= whole) co_return fail(BodyError::Kind::failed, "operation timed out");
    Clock::time_point until = std::min(Clock::now() + limits_.io_timeout, whole);
    IoResult r = co_await fill(until, limits_.max_head_bytes + kReadChunk);
    if (r.ec == asio::error::eof) co_return fail(BodyError::Kind::failed, "request body incomplete");
    if (r.ec) co_return fail(BodyError::Kind::failed, error_text(r.ec));
  }
  body_state_ = BodyState::done;
  co_return R();
}

// False when the connection ends instead: a clean end, a time-out, or an answered refusal.
awaitable<bool> H1Connection::read_head() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.max_head_bytes, UINT32_MAX)));
  parser_->body_limit(boost::none);
  body_state_ = BodyState::unread;
  // After a small answer on a kept connection the client's next request tends to follow
  // within a moment: until its first bytes, the runtime may poll for it rather than sleep.
  // A client that got a large one is busy reading it for longer than the poll would last.
  const bool after_an_answer = !first_head_deadline_.has_value() && last_body_bytes_ <= kPollAfterBodyBytes;
  std::optional<Clock::time_point> deadline = std::exchange(first_head_deadline_, std::nullopt);
  for (;;) {
    if (buffer_.size() > 0) {
      if (!deadline) deadline = Clock::now() + limits_.head_timeout;
      error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (parser_->is_header_done()) break;
      if (ec == bhttp::error::header_limit) {
        co_await answer(refusal(431), false);
        co_return false;
      }
      if (ec && ec != bhttp::error::need_more) {
        co_await answer(refusal(400), false);
        co_return false;
      }
      if (!ec && used > 0) continue;
    }
    Clock::time_point until = deadline ? *deadline : Clock::now() + limits_.idle_timeout;
    std::optional<rt::AwaitedAnswers::Scope> expected;
    if (after_an_answer && buffer_.size() == 0) expected.emplace(awaited_);
    IoResult r = co_await fill(until, limits_.max_head_bytes + 1);
    if (r.ec == bhttp::error::buffer_overflow) {
      co_await answer(refusal(431), false);
      co_return false;
    }
    if (r.ec) co_return false;
  }
  const auto& head = parser_->get();
  unsigned version = head.version();
  if (version != 10 && version != 11) {
    co_await answer(refusal(400), false);
    co_return false;
  }
  if (auto length = parser_->content_length(); length && *length > limits_.max_body_bytes) {
    co_await answer(refusal(413), false);
    co_return false;
  }
  body_share_.emplace(terms_.bodies);
  if (auto length = parser_->content_length(); length && !body_share_->has_room(*length)) {
    co_await answer(refusal(503), false);
    co_return false;
  }
  co_return true;
}

awaitable<bool> H1Connection::write(std::string_view head, std::string_view body) {
  // What the socket takes at once needs no wait; only the rest is written under the deadline.
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(head.data(), head.size()),
                                                 asio::buffer(body.data(), body.size())};
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(pieces);
  error_code now_ec;
  if (!socket_.non_blocking()) socket_.non_blocking(true, now_ec);
  while (!now_ec && beast::buffer_bytes(rest) > 0) rest.consume(socket_.write_some(rest, now_ec));
  if (would_block(now_ec)) now_ec.clear();
  if (now_ec) co_return false;
  if (beast::buffer_bytes(rest) == 0) co_return true;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limits_.io_timeout);
  auto send = asio::async_write(socket_, rest, asio::bind_executor(ex, asio::deferred));
  IoResult r = co_await before(timer, ex, std::move(send));
  co_return !r.ec;
}

std::string status_line(unsigned status) {
  std::string reason(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
  if (reason == "<unknown-status>") reason.clear();
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

bool without_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

// True when the connection may carry another request.
awaitable<bool> H1Connection::answer(ServerResponse response, bool keep_alive) {
  std::string head = status_line(response.status);
  for (const Header& header : response.headers) {
    if (sendable_header(header)) head.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  bool bodyless = without_body(response.status);
  bool chunked = response.stream && !bodyless && !is_http10_;
  // HTTP/1.0 has no chunked framing: a stream ends with the connection.
  if (response.stream && !bodyless && is_http10_) keep_alive = false;
  if (chunked) head.append("Transfer-Encoding: chunked\r\n");
  else if (!bodyless && !response.stream) head.append("Content-Length: " + std::to_string(response.body.size()) + "\r\n");
  if (!keep_alive) head.append("Connection: close\r\n");
  else if (is_http10_) head.append("Connection: keep-alive\r\n");
  head.append("\r\n");

  if (!response.stream || bodyless || head_only_) {
    std::string_view body;
    if (!bodyless && !head_only_ && !response.stream) body = response.body;
    last_body_bytes_ = body.size();
    bool sent = co_await write(head, body);
    co_return sent && keep_alive;
  }
  last_body_bytes_ = SIZE_MAX;  // a stream's size is not known
  bool sent = co_await write(head);
  if (!sent) co_return false;
  std::shared_ptr<BodyStream> stream = std::move(response.stream);
  bool ended = co_await stream_body(*stream, chunked);
  co_return ended && keep_alive;
}

// Reads whatever a pipelining peer sends meanwhile into the buffer and returns once the
// peer has gone. With the buffer full it stops reading and only waits to be cancelled.
awaitable<void> H1Connection::watch_peer() {
  std::size_t cap = limits_.max_head_bytes + limits_.max_drain_bytes;
  for (;;) {
    if (buffer_.size() >= cap) {
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::use_awaitable);
    }
    error_code ec;
    auto room = buffer_.prepare(std::min(kReadChunk, cap - buffer_.size()));
    std::size_t n = co_await socket_.async_read_some(room, asio::redirect_error(asio::use_awaitable, ec));
    buffer_.commit(n);
    if (ec == asio::error::operation_aborted) throw_aborted();
    if (ec || n == 0) co_return;
  }
}

// True when the body ended and was sent whole.
awaitable<bool> H1Connection::stream_body(BodyStream& stream, bool chunked) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto chunk_wait = stream.next();
    auto peer_gone = watch_peer();
    auto first = co_await (std::move(chunk_wait) || std::move(peer_gone));
    // The peer went away: next() was cancelled and the stream is dropped.
    if (first.index() == 1) co_return false;
    std::optional<std::string> chunk = std::move(std::get<0>(first));
    if (!chunk) {
      if (!chunked) co_return true;
      bool sent = co_await write("0\r\n\r\n");
      co_return sent;
    }
    if (chunk->empty()) continue;  // an empty chunk would end the body
    std::string framed;
    if (chunked) {
      char size[20];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", chunk->size());
      framed.reserve(chunk->size() + len + 2);
      framed.append(size, len).append(*chunk).append("\r\n");
    } else {
      framed = std::move(*chunk);
    }
    bool sent = co_await write(framed);
    if (!sent) co_return false;
  }
}

// The authority of an absolute-form target ("http://host:port/path"), which may be empty;
// none for any other form.
std::optional<std::string> absolute_form_authority(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = target.substr(0, colon);
  bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
  if (!is_scheme) return std::nullopt;
  auto rest = target.substr(colon + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

awaitable<void> H1Connection::run() {
  for (;;) {
    bool ready = co_await read_head();
    if (!ready) co_return;
    terms_.slot->set_idle(false);
    const auto& head = parser_->get();
    is_http10_ = head.version() == 10;
    head_only_ = head.method() == bhttp::verb::head;
    bool keep_alive = parser_->keep_alive();

    ServerRequest request;
    request.version = is_http10_ ? HttpVersion::http10 : HttpVersion::http11;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    for (const auto& field : head) {
      request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
    }
    std::size_t hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                      [](const Header& h) { return rt::ascii_iequals(h.name, "host"); });
    // Two Host fields name no one origin (RFC 9112 section 3.2).
    if (hosts > 1) {
      co_await answer(refusal(400), false);
      co_return;
    }
    // An absolute-form target names its own origin, and the Host field is ignored.
    if (auto named = absolute_form_authority(request.target)) request.authority = std::move(*named);
    else request.authority = request.header("host");
    if (auto expect = request.header("expect"); expect && !is_http10_) {
      expects_continue_ = rt::ascii_iequals(*expect, "100-continue");
    } else {
      expects_continue_ = false;
    }
    if (parser_->is_done()) body_state_ = BodyState::done;
    auto body = std::make_shared<H1Body>(this);
    request.body = body;

    ServerResponse response = co_await handler_(std::move(request));
    body->detach();
    body_share_.reset();
    // A client still waiting for "100 Continue" sends no body; its framing is unknown.
    if (body_state_ == BodyState::unread && expects_continue_) keep_alive = false;
    if (body_state_ == BodyState::broken) keep_alive = false;
    if (keep_alive && body_state_ != BodyState::done) {
      // The rest of the body, read or not, is dropped before the next request starts.
      auto drained = co_await read_body(limits_.max_drain_bytes, nullptr);
      if (!drained) keep_alive = false;
    }
    bool again = co_await answer(std::move(response), keep_alive);
    if (!again) co_return;
    terms_.slot->set_idle(true);
  }
}

}  // namespace

awaitable<void> serve_h1(tcp::socket& socket, std::string initial, Clock::time_point head_deadline,
                         const RequestHandler& handler, const ConnectionTerms& terms) {
  H1Connection conn(socket, std::move(initial), head_deadline, handler, terms);
  co_await conn.run();
}

}  // namespace http::detail
