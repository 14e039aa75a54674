#pragma once
// The server half of lib/http: one accepted TCP connection served as HTTP/1.1 (Beast,
// keep-alive, pipelined requests answered in order) or, when its first bytes are the
// 24-byte HTTP/2 connection preface, as cleartext HTTP/2 (nghttp2, prior knowledge). No
// TLS and no protocol upgrade: a request carrying "Upgrade: h2c" is served as HTTP/1.1.
//
// A handler gets each request's head and its unread body and answers with a whole body or
// a streamed one (server-sent events). What a peer can make the server hold or wait for is
// bounded by ServerLimits; a peer that breaks a limit or the protocol ends only its own
// HTTP/2 stream or its own connection. A body the handler left unread is drained (bounded)
// or the connection is closed: it is never read as the next request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/body_budget.hpp"
#include "http/client.hpp"
#include "http/connection_slots.hpp"
#include "rt/result.hpp"

namespace http {

struct ServerLimits {
  // Request line and header fields together (HTTP/2: the decoded header list). Larger: 431
  // and the connection closes (HTTP/2: the stream is reset).
  std::size_t max_head_bytes = 16 * 1024;
  // From the connection's start to the end of its first request head (HTTP/2: to the end of
  // the preface), and from the first byte of any later head to its end, however the bytes
  // trickle in.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  // Between requests of a kept-alive HTTP/1.1 connection, and from the moment an HTTP/2
  // connection has no open stream (frames such as PING do not extend it), how long the
  // server waits for the next request before it closes the connection.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Each wait for the next piece of a request body, and for a write to be taken by the
  // peer. Over HTTP/2 also: answer bytes waiting (held back by the peer's flow-control
  // windows) while none could be sent for this long close the connection.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(30)};
  // A whole request body must arrive within body_timeout of the first wait for it, or
  // within the time its bytes take at min_body_rate bytes per second when that is longer;
  // a body trickled slower fails reading with "operation timed out".
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  std::size_t min_body_rate = 128 * 1024;
  // A declared body over this is answered 413 before the handler runs; a body that grows
  // past it while read fails RequestBody::read_all with BodyError::too_large.
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  // An unread body left after the answer is read and dropped up to this many bytes; a longer
  // one closes the connection instead.
  std::size_t max_drain_bytes = 64 * 1024;
  // HTTP/2 SETTINGS_MAX_CONCURRENT_STREAMS; a stream beyond it is refused (REFUSED_STREAM).
  std::uint32_t max_concurrent_streams = 128;
  // Bytes of a streamed body pulled but not yet taken by the peer; the server stops pulling
  // until the peer takes some, so a slow reader holds back its own stream only.
  std::size_t max_unsent_bytes = 1024 * 1024;
  // The same over all streams of one HTTP/2 connection: beyond it no stream pulls more and no
  // request body is given more flow-control window until the peer takes some; when it took
  // nothing for a moment (io_timeout / 8, at most 250 ms) a new stream is refused
  // (REFUSED_STREAM, which a client may retry).
  std::size_t max_connection_unsent_bytes = 4 * 1024 * 1024;
  // Request body bytes one HTTP/2 connection has taken for streams not yet answered in full:
  // what their answers will be built from. Beyond it the peer's windows for bodies stay shut
  // (only the oldest body begun goes on, while the whole ones stay below it) until an answer
  // is complete. Time a body waits for window this way does not count against its deadlines.
  std::size_t max_connection_body_bytes = 4 * 1024 * 1024;
};

// When a request body that has `received` bytes so far, first waited for at `start`, must
// be whole (see ServerLimits::body_timeout).
std::chrono::steady_clock::time_point body_deadline(const ServerLimits& limits,
                                                    std::chrono::steady_clock::time_point start,
                                                    std::size_t received);

enum class HttpVersion { http10, http11, h2 };

struct BodyError {
  enum class Kind { too_large, failed };
  Kind kind = Kind::failed;
  // "request body too large", or why reading stopped ("request body incomplete",
  // "operation timed out", ...).
  std::string text;
};

// A request's body, not read yet. Read it at most once, before the answer is returned.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // The whole body (chunked framing removed). Honours cancellation.
  virtual boost::asio::awaitable<rt::Result<std::string, BodyError>> read_all() = 0;
};

struct ServerRequest {
  HttpVersion version = HttpVersion::http11;
  std::string method;
  // As sent: the origin-form path and query (HTTP/2 ":path").
  std::string target;
  // In arrival order, names as sent (HTTP/2: lower case, without pseudo-headers).
  Headers headers;
  // HTTP/1.x: the authority of an absolute-form target ("http://{authority}/path"), else
  // the Host header's value. HTTP/2: ":authority", or else the Host header. None when
  // neither is present. A request with two Host headers never reaches a handler
  // (HTTP/1.x: 400; HTTP/2: its stream is reset). Raw bytes: not checked for UTF-8 or
  // syntax here.
  std::optional<std::string> authority;
  std::shared_ptr<RequestBody> body;

  // The first value of `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A body produced piece by piece while it is sent. The server pulls the next piece once the
// previous one is handed to the socket, and drops the stream when the body ended, when the
// peer went away (noticed at once, also while next() is waiting) or when the connection is
// cut: a dropped stream is never pulled again, and a pending next() is cancelled.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next piece; nothing at the end of the body. Honours cancellation.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

struct ServerResponse {
  unsigned status = 200;
  // The server's own framing headers (Content-Length, Transfer-Encoding, Connection) are
  // added by it and must not be set here.
  Headers headers;
  std::string body;
  // When set, the body is streamed from it and `body` is ignored: HTTP/1.1 chunked, HTTP/1.0
  // until the connection closes, HTTP/2 DATA frames as pieces come.
  std::shared_ptr<BodyStream> stream;

  // A whole body with one Content-Type header.
  static ServerResponse with_body(unsigned status, std::string content_type, std::string body);
};

// Called once per request; requests of one HTTP/2 connection run concurrently, those of one
// HTTP/1.1 connection one after the other. Must not throw.
using RequestHandler = std::function<boost::asio::awaitable<ServerResponse>(ServerRequest)>;

// Serves the connection until the peer closes it, a limit or a protocol error ends it, or the
// awaiting coroutine is cancelled: that closes the socket at once, with no graceful
// shutdown; handlers still running and streams still open are cancelled.
// Await it on a strand (rt::spawn gives every task one): the request tasks of an HTTP/2
// connection run on the awaiting coroutine's executor and share the connection's state.
// `slot`, when given, is marked idle and busy as the connection goes, and its eviction
// ends the connection as cancellation does; `bodies`, when given, bounds the request body
// bytes held by all connections that share it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, RequestHandler handler,
                                              ServerLimits limits = {}, ConnectionSlot slot = {},
                                              std::shared_ptr<BodyBudget> bodies = nullptr);

// Server-sent events, as the SSE reader in sse.hpp reads them back. `data` is split at its
// line ends (LF, CR or CRLF) into one "data:" line each; `id` and `event` must hold no line
// end and are left out when empty; `retry` writes a "retry:" field.
std::string sse_event(std::string_view data, std::string_view id = {}, std::string_view event = {},
                      std::optional<std::chrono::milliseconds> retry = std::nullopt);
// A comment line, ": {text}" and a blank line: a keep-alive that no reader dispatches.
std::string sse_comment(std::string_view text);

}  // namespace http
