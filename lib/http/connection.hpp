#pragma once
// One TCP or TLS connection to an origin, used by one coroutine at a time: opening it
// (resolve, connect, handshake) and its reads and writes, each wait bounded by a deadline
// and ended early by the awaiting coroutine's cancellation (operation_aborted is thrown).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "http/client.hpp"
#include "http/deadline.hpp"
#include "http/watchdog.hpp"
#include "rt/result.hpp"

namespace http::detail {

// Texts for failed waits: "operation timed out", OS errors as "<text> (os error N)".
std::string error_text(const boost::system::error_code& ec);
// The peer ended the stream (a TLS peer may leave out its close_notify).
bool is_end_of_stream(const boost::system::error_code& ec);

// The trust settings every https connection of a client shares. Fails when the extra CA
// file cannot be loaded.
rt::Result<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context(
    const std::optional<std::string>& extra_ca_file);

class Connection {
 public:
  using Opened = rt::Result<std::unique_ptr<Connection>, std::string>;

  // `tls` is required for https. Texts as documented on http::Client.
  static boost::asio::awaitable<Opened> open(boost::asio::any_io_executor executor, Url url,
                                             std::shared_ptr<boost::asio::ssl::context> tls,
                                             std::chrono::milliseconds timeout);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer into, std::chrono::milliseconds timeout);
  boost::asio::awaitable<boost::system::error_code> write_all(std::string_view bytes,
                                                              std::chrono::milliseconds timeout);

  // Nothing waiting to be read and no hang-up: an idle connection the server has not
  // closed, as far as can be told without reading.
  bool quiet();

 private:
  explicit Connection(boost::asio::ip::tcp::socket socket);
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> tls);
  boost::asio::ip::tcp::socket& socket();

  // The stream refers to the context's SSL_CTX, so the context lives as long.
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  std::optional<boost::asio::ip::tcp::socket> plain_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  // A plain connection's reads; made with its first read. Declared last: it goes first.
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace http::detail
