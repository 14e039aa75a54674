#pragma once
// The server side of one HTTP/2 connection as a plain object over libnghttp2: bytes in,
// events out, frames to send. It does no I/O and holds no executor, so the connection's
// coroutines and the fuzzer drive it alike. Not thread-safe; one caller at a time.
//
// Limits it keeps by itself: SETTINGS_MAX_CONCURRENT_STREAMS (an excess stream is refused
// by nghttp2), the decoded header list of a request (over: the stream is reset), and a
// declared content-length over the body limit (answered 413, no request event); nghttp2
// itself resets a stream with two Host fields. Request
// bodies are flow controlled per stream: the peer's window only opens again as
// consume() is called, so a body nobody reads holds at most one window.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct nghttp2_session;

namespace http::detail {

struct H2Field {
  std::string name;
  std::string value;
};

struct H2Request {
  std::string method;
  std::string path;
  std::optional<std::string> authority;
  std::vector<H2Field> headers;  // regular fields in arrival order, names lower case
  std::optional<std::uint64_t> content_length;
};

struct H2Settings {
  std::uint32_t max_concurrent_streams = 128;
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 8 * 1024 * 1024;
};

class H2Session {
 public:
  // Called from inside receive() and take_output(); they may call back into the session
  // but must not destroy it.
  class Events {
   public:
    virtual ~Events() = default;
    // A request's head is complete; `ended` when no body follows.
    virtual void on_request(std::int32_t stream, H2Request request, bool ended) = 0;
    virtual void on_body(std::int32_t stream, std::string_view data) = 0;
    virtual void on_body_end(std::int32_t stream) = 0;
    // The stream is gone (answered, reset by either side, or the connection failed).
    virtual void on_closed(std::int32_t stream, std::uint32_t error_code) = 0;
    // Bytes of the stream's queued body were taken for sending.
    virtual void on_sent(std::int32_t stream) = 0;
  };

  H2Session(const H2Settings& settings, Events& events);
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;
  ~H2Session();

  // Feeds bytes from the peer (the client preface first). False when the connection has
  // failed: a GOAWAY may still be waiting in take_output().
  bool receive(std::string_view bytes);
  // Frames to send, up to about `max` bytes; empty when there is nothing to send now.
  std::string take_output(std::size_t max);
  // Neither side has more to say: the connection can close.
  bool finished() const;
  bool failed() const { return failed_; }

  // Answers a request. A `body` of none starts a streamed body fed by push() and end().
  bool respond(std::int32_t stream, unsigned status, const std::vector<H2Field>& headers,
               std::optional<std::string> body);
  void push(std::int32_t stream, std::string chunk);
  void end(std::int32_t stream);
  // Bytes pushed to a stream and not yet taken for sending; the same over all streams.
  std::size_t queued(std::int32_t stream) const;
  std::size_t queued_total() const { return queued_total_; }
  // Opens the peer's window again for `bytes` of a request body that were read.
  void consume(std::int32_t stream, std::size_t bytes);
  void reset(std::int32_t stream, std::uint32_t error_code);
  // Streams with a request event given and no close event yet.
  std::size_t open_streams() const { return open_; }

 private:
  struct Incoming {
    H2Request request;
    std::size_t head_bytes = 0;
    std::optional<std::uint64_t> content_length;
    bool refused = false;  // answered by the session itself, the peer gets no request event
    bool announced = false;
  };
  struct Outgoing {
    std::deque<std::string> chunks;
    std::size_t offset = 0;  // into chunks.front()
    std::size_t bytes = 0;
    bool ended = false;
    bool deferred = false;
  };
  struct Callbacks;

  void respond_refusal(std::int32_t stream, unsigned status);
  Outgoing* outgoing(std::int32_t stream);

  H2Settings settings_;
  Events& events_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Incoming> incoming_;
  std::map<std::int32_t, std::unique_ptr<Outgoing>> outgoing_;
  std::size_t open_ = 0;
  std::size_t queued_total_ = 0;
  bool failed_ = false;
};

}  // namespace http::detail

namespace http::detail {
// The small body of an answer the server gives by itself (400, 413, 431).
std::string_view refusal_text(unsigned status);
}  // namespace http::detail
