#pragma once
// A connection only reads, writes and closes messages; sessions, requests and
// cancellation live one layer up (Session). One reader and one writer at a time: the
// session never calls read() concurrently with read(), nor write() with write(), but
// read() and write() may run at the same time on different coroutines.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcpkit/message.hpp"
#include "rt/result.hpp"

namespace mcpkit {

class Connection {
 public:
  virtual ~Connection() = default;

  // The next message from the peer; nothing once the peer's side has ended. Input that
  // is not a JSON-RPC message is skipped. Honours asio cancellation.
  virtual boost::asio::awaitable<std::optional<Message>> read() = 0;

  // Sends one message; the error is the transport's text. Honours asio cancellation.
  virtual boost::asio::awaitable<rt::Result<void, std::string>> write(const Message& message) = 0;

  // Ends the connection and releases what it holds (a child process is shut down and
  // reaped). Idempotent; a pending read() then yields nothing.
  virtual boost::asio::awaitable<void> close() = 0;

  // Transports that deliver each request on its own (one HTTP exchange per request)
  // report here a request whose delivery failed after write() returned; the session then
  // fails that request. Called from any thread; the default never calls it.
  using RequestFailure = std::function<void(const RequestId& id, std::string reason)>;
  virtual void on_request_failure(RequestFailure failure) { (void)failure; }

  // The strand the connection's operations run on, if it has one: a reader running there
  // reaches them without a hop between threads.
  virtual std::optional<boost::asio::any_io_executor> strand() const { return std::nullopt; }

  // Why the peer's side ended, when it ended through an error rather than a close.
  virtual std::optional<std::string> end_reason() const { return std::nullopt; }
};

}  // namespace mcpkit
