#pragma once
// A connection to a server behind MCP's Streamable HTTP transport: every message we send
// is one POST to the endpoint; the answer is JSON or an SSE stream; a GET stream carries
// what the server sends on its own. The session id the server gives at initialisation
// and the negotiated protocol version go on every later request. A stream cut before
// its answer is resumed with Last-Event-ID after the server's retry time; a 404 on a
// live session starts a new session once and sends the message again; close() ends the
// session with a DELETE.
//
// Requests are sent in tasks of their own, so a slow answer never holds back the next
// message: a request whose exchange fails is reported through on_request_failure (or,
// before a session listens, ends the connection with end_reason()).

#include <chrono>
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
};

class StreamableHttpTransport : public Connection {
 public:
  StreamableHttpTransport(boost::asio::any_io_executor executor, std::shared_ptr<http::Client> client,
                          StreamableHttpConfig config);
  ~StreamableHttpTransport() override;

  boost::asio::awaitable<std::optional<Message>> read() override;
  // A request returns once its exchange has started; a notification or response once the
  // server accepted it. Errors: the HTTP client's text, "Auth required: HTTP status 401
  // Unauthorized", "HTTP status {code} {reason}[: {body}]", "transport closed".
  boost::asio::awaitable<rt::Result<void, std::string>> write(const Message& message) override;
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
