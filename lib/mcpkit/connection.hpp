#pragma once
// A connection only reads, writes and closes messages; sessions, requests and
// cancellation live one layer up (Session). One reader and one writer at a time: the
// session never calls read() concurrently with read(), nor write() with write(), but
// read() and write() may run at the same time on different coroutines.

#include <optional>
#include <string>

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
};

}  // namespace mcpkit
