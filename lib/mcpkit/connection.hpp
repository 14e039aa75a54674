#pragma once
// A connection only reads, writes and closes messages; sessions, requests and
// cancellation live one layer up (Session). One reader and one writer at a time: the
// session never calls read() concurrently with read(), nor a write (write(), write_all())
// with another, but reading and writing may run at the same time on different coroutines.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  // Why write_all() stopped: the first `sent` messages went out, the rest did not (or not
  // whole); `error` as write() gives it.
  struct Unsent {
    std::size_t sent = 0;
    std::string error;
  };

  // Sends several messages in this order, in one write where the transport can, so the
  // peer gets them in one read; stops at the first failure. Honours asio cancellation.
  // The default sends them one by one with write().
  virtual boost::asio::awaitable<rt::Result<void, Unsent>> write_all(const std::vector<Message>& messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      auto written = co_await write(messages[i]);
      if (!written) co_return rt::err(Unsent{i, std::move(written).error()});
    }
    co_return rt::Result<void, Unsent>{};
  }

  // Ends the connection and releases what it holds (a child process is shut down and
  // reaped). Idempotent; a pending read() then yields nothing.
  virtual boost::asio::awaitable<void> close() = 0;

  // Transports that deliver each request on its own (one HTTP exchange per request)
  // report here a request whose delivery failed after write() returned; the session then
  // fails that request. Called from any thread; the default never calls it.
  using RequestFailure = std::function<void(const RequestId& id, std::string reason)>;
  virtual void on_request_failure(RequestFailure failure) { (void)failure; }

  // The session no longer waits for the answer to request `id` (it timed out, was
  // cancelled, or its waiter gave up): a transport that holds an exchange for that request
  // alone ends it, so its connection and stream are not kept for nothing. Called from any
  // thread; an unknown id changes nothing. The default does nothing: a byte stream shared
  // by every message has no exchange of one request to end.
  virtual void abandon(const RequestId& id) { (void)id; }

  // The strand the connection's operations run on, if it has one: a reader or writer
  // running there reaches them without a hop between threads.
  virtual std::optional<boost::asio::any_io_executor> strand() const { return std::nullopt; }

  // Why the peer's side ended, when it ended through an error rather than a close.
  virtual std::optional<std::string> end_reason() const { return std::nullopt; }

  // How the peer's process ended ("exited with code 3", "killed by SIGKILL"), once
  // close() has reaped it, for a transport that runs the peer as its child; nothing
  // otherwise. Not concurrently with close().
  virtual std::optional<std::string> process_exit() const { return std::nullopt; }
};

}  // namespace mcpkit
