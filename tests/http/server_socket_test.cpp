// Socket settings the server makes on a connection it serves, read through a duplicate of
// the socket's descriptor (it shares the socket, so it sees the server's settings).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "http/server.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

int nodelay_of(int fd) {
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) return -1;
  return value;
}

// Reads until `marker` has arrived, the peer closed, or 10 seconds passed.
std::string read_until(int fd, std::string_view marker) {
  std::string got;
  for (int rounds = 0; rounds < 100 && got.find(marker) == std::string::npos; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A response leaves in several writes (head, body or SSE events, the last chunk); with
// Nagle's algorithm on, each small write after the first waits for the peer's delayed ACK.
TEST(ServerSocket, EveryServedConnectionTurnsNagleOff) {
  rt::Runtime rt(2);
  tcp::acceptor acceptor(rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(rt.executor());
  client.connect(acceptor.local_endpoint());
  tcp::socket served = acceptor.accept();
  const int watch = ::dup(served.native_handle());
  ASSERT_GE(watch, 0);
  ASSERT_EQ(nodelay_of(watch), 0) << "an accepted socket starts with Nagle on";

  http::RequestHandler handler = [](http::ServerRequest) -> asio::awaitable<http::ServerResponse> {
    co_return http::ServerResponse::with_body(200, "text/plain", "ok");
  };
  rt::AbortHandle task = rt::spawn(rt.executor(), http::serve_connection(std::move(served), handler));

  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client.native_handle(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string answer = read_until(client.native_handle(), "\r\n\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(nodelay_of(watch), 1);

  task.abort();
  task.wait();
  ::close(watch);
}

}  // namespace
