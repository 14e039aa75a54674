// Stalled peers against the per-connection watchdog that bounds each HTTP/1.1 read. With a
// deadline that has passed by the time the read starts, the watchdog's timer fires on
// another runtime thread right as the server starts that read: the worst moment for a
// cancel to land. Every connection must still be let go, many times over.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "server_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using http_test::TestServer;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Reads the body before it answers, so a stalled body is waited for.
http::RequestHandler reads_body() {
  return [](http::ServerRequest r) -> awaitable<http::ServerResponse> {
    auto body = co_await r.body->read_all();
    co_return http::ServerResponse::with_body(body ? 200 : 400, "text/plain", body ? *body : body.error().text);
  };
}

// Raw clients that each send `bytes` and then nothing; the number of them the server had
// not closed when `bound` passed.
int left_open_after(std::uint16_t port, int clients, const std::string& bytes, std::chrono::milliseconds bound) {
  std::vector<pollfd> open;
  for (int i = 0; i < clients; ++i) {
    int fd = http_test::connect_loopback(port);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    open.push_back(pollfd{fd, POLLIN, 0});
  }
  const auto until = Clock::now() + bound;
  while (!open.empty() && Clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(open.data(), open.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::recv(open[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;  // an answer, or not yet
      ::close(open[i].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Closing the rest ends their reads, so the server lets them go before it is torn down.
  for (const pollfd& p : open) ::close(p.fd);
  return static_cast<int>(open.size());
}

struct Stall {
  const char* name;
  http::ServerLimits limits;
  std::string sends;  // then nothing
};

void PrintTo(const Stall& stall, std::ostream* os) { *os << stall.name; }

class StalledPeers : public ::testing::TestWithParam<Stall> {};

TEST_P(StalledPeers, AreClosedWithinTheBoundEveryTime) {
  constexpr int kRounds = 60;
  constexpr int kClientsPerRound = 16;
  constexpr std::size_t kSlots = 64;  // never full here, so no stalled connection is evicted
  TestServer server(reads_body(), GetParam().limits, {.max_connections = kSlots});
  int connections = 0;
  for (int round = 0; round < kRounds; ++round) {
    int stalled = left_open_after(server.port(), kClientsPerRound, GetParam().sends, 2s);
    connections += kClientsPerRound;
    ASSERT_EQ(stalled, 0) << "round " << round << ": " << stalled << " of " << kClientsPerRound
                          << " connections were still open 2 s after their deadline (" << connections
                          << " made so far)";
  }
  // Each connection's task ended and gave its slot back.
  EXPECT_TRUE(server.ended.wait_for(connections));
  EXPECT_EQ(server.accepted.value(), connections);
  for (int i = 0; i < 100 && server.open_slots() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.open_slots(), 0u);
}

// Each deadline is zero, so it has passed when the wait it bounds begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, StalledPeers,
    ::testing::Values(Stall{"half_a_head", {.head_timeout = 0ms}, "GET / HTTP/1.1\r\nHost: h\r\n"},
                      Stall{"idle_after_an_answer", {.idle_timeout = 0ms}, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
                      Stall{"half_a_body", {.io_timeout = 0ms},
                            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
