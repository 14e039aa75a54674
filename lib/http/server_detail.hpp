#pragma once
// Chunks the HTTP/1.1 and HTTP/2 halves of the server share.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/server.hpp"

namespace http::detail {

// A wake-up call for one waiting coroutine on the same strand as its notifiers. A notify()
// while nobody waits is kept for the next wait, so none is lost.
class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& ex) : timer_(ex) {}
  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  // True when notified, false when `timeout` passed first. Honours cancellation.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds timeout);
  // Without a deadline.
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

// The answers the server gives by itself, before or instead of a handler.
ServerResponse refusal(unsigned status);

// The handler's own headers minus the server's framing ones and any that would break the
// framing (a name or value with a line end).
bool sendable_header(const Header& header);

// What the two halves are given besides the socket and the handler.
struct ConnectionTerms {
  ServerLimits limits;
  ConnectionSlot* slot;                 // never null; possibly an empty slot
  std::shared_ptr<BodyBudget> bodies;  // null: no listener-wide bound
};

// `initial` holds what was read from the socket before the protocol was chosen; the first
// request's head must be complete by `head_deadline`.
boost::asio::awaitable<void> serve_h1(boost::asio::ip::tcp::socket& socket, std::string initial,
                                      std::chrono::steady_clock::time_point head_deadline,
                                      const RequestHandler& handler, const ConnectionTerms& terms);
boost::asio::awaitable<void> serve_h2(boost::asio::ip::tcp::socket socket, std::string initial,
                                      RequestHandler handler, ConnectionTerms terms);

}  // namespace http::detail
