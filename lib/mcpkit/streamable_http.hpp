#pragma once
// A connection to a server behind MCP's Streamable HTTP transport: every message we send
// is one POST to the endpoint; the answer is JSON or an SSE stream; a GET stream carries
// what the server sends on its own. The session id the server gives at initialisation
// and the negotiated protocol version go on every later request. A stream cut before
// its answer is resumed with Last-Event-ID after the server's retry time; a 404 on a
// live session starts a new session once and sends the message again; close() ends the
// session with a DELETE.
//
// write() never waits on an exchange, so a slow server holds back no later message: a
// request is sent in a task of its own, and a request whose exchange fails is reported
// through on_request_failure (or, before a session listens, ends the connection with
// end_reason()); abandon() ends a request's exchange, its connection and stream included.
// Notifications and responses are posted by one task, one at a time in the order written,
// each given up when the server has not taken it within accept_limit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "http/client.hpp"
#include "mcpkit/connection.hpp"

namespace mcpkit {

struct StreamableHttpConfig {
  http::Url url;
  // Sent on every request after the transport's own (custom headers, Authorization).
  http::Headers headers;
  // Names of the headers above that carry secrets; dropped on a redirect to another origin.
  std::vector<std::string> secret_headers;
  // Waits before resuming a stream when the server named no retry time, and at most
  // this many resumptions of one stream.
  std::chrono::milliseconds default_retry{1000};
  int max_resumptions = 5;
  // How long close() waits for the DELETE that ends the session.
  std::chrono::milliseconds close_limit{2000};
  // How long a notification or a response waits for the server to take it (the answer
  // to its POST, read to its end) before it is given up and the next one goes out. A
  // server accepts one with a bare 202, so a long wait means a server that never will.
  std::chrono::milliseconds accept_limit{10000};
  // How long, and for how many bytes, an event stream is still read after it carried its
  // answer. A server ends it right after the answer, and only a stream read to its end gives
  // its connection back to the pool; one that keeps on past these is dropped with its
  // connection.
  std::chrono::milliseconds tail_limit{2000};
  std::size_t tail_bytes = 1024 * 1024;
};

class StreamableHttpTransport : public Connection {
 public:
  StreamableHttpTransport(boost::asio::any_io_executor executor, std::shared_ptr<http::Client> client,
                          StreamableHttpConfig config);
  ~StreamableHttpTransport() override;

  boost::asio::awaitable<std::optional<Message>> read() override;
  // Returns once the message is on its way: a request once its task is started, a
  // notification or response once queued for the posting task; a failure later is only
  // reported for a request, through on_request_failure. "notifications/initialized",
  // the end of the handshake, returns once the server accepted it, or with the failure:
  // the HTTP client's text, "Auth required: HTTP status 401 Unauthorized", "HTTP status
  // {code} {reason}[: {body}]", "operation timed out" (after accept_limit). Otherwise the
  // only error is "transport closed".
  boost::asio::awaitable<rt::Result<void, std::string>> write(const Message& message) override;
  void abandon(const RequestId& id) override;
  boost::asio::awaitable<void> close() override;
  void on_request_failure(RequestFailure failure) override;
  std::optional<std::string> end_reason() const override;

  // The session id the server gave, if any.
  std::optional<std::string> session_id() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mcpkit
