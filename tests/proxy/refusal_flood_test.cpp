// A flood of requests without a token against the real listener, with the real event pump
// in front of a page that has stopped running what it is given: every refusal is answered
// and logged, yet the process's memory and every queue on the way to the page stay bounded.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "app/event_pumps.hpp"
#include "app/flow_pacer.hpp"
#include "commands/app_handle.hpp"
#include "proxy_fixture.hpp"
#include "rt/spawn.hpp"
#include "support/rss.hpp"

// Freed memory goes back to use soon, so that resident memory shows what is kept rather
// than what the sanitizer holds back from reuse.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

using namespace proxy_test;
using Clock = std::chrono::steady_clock;

// Keeps every event it is given, as a window whose page has stopped taking them would.
class FrozenPage : public commands::AppHandle {
 public:
  rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::string(event) + " " + jsonio::dump_compact(payload));
    return {};
  }
  rt::Result<void, std::string> open_url(std::string_view) override { return {}; }
  std::size_t page_backlog() const override {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t held(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : held_) n += line.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> held_;
};

// `count` requests without Authorization on one connection, `depth` at a time; the number
// answered 401. Gives up at `until`.
std::size_t refusals_on_one_connection(std::uint16_t port, std::size_t count, std::size_t depth,
                                       Clock::time_point until) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  timeval limit{5, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string one = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  std::string batch;
  for (std::size_t i = 0; i < depth; ++i) batch += one;
  const std::string_view marker = "HTTP/1.1 401 ";
  std::string carry;
  std::array<char, 65536> buffer;
  std::size_t refused = 0;
  std::size_t sent = 0;
  boost::system::error_code ec;
  while (sent < count && Clock::now() < until) {
    const std::size_t n = std::min(depth, count - sent);
    asio::write(socket, asio::buffer(batch.data(), n * one.size()), ec);
    if (ec) break;
    sent += n;
    while (refused < sent) {
      const std::size_t got = socket.read_some(asio::buffer(buffer), ec);
      if (ec) return refused;
      carry.append(buffer.data(), got);
      for (std::size_t at = carry.find(marker); at != std::string::npos; at = carry.find(marker, at + 1)) ++refused;
      carry.erase(0, carry.size() > marker.size() ? carry.size() - marker.size() + 1 : 0);
    }
  }
  return refused;
}

std::size_t flood(std::uint16_t port, std::size_t connections, std::size_t per_connection) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::atomic<std::size_t> refused{0};
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < connections; ++i)
    clients.emplace_back([&] { refused += refusals_on_one_connection(port, per_connection, 32, until); });
  for (auto& c : clients) c.join();
  return refused.load();
}

class RefusalFlood : public ::testing::Test, protected ProxyFixture {};

TEST_F(RefusalFlood, CostsBoundedMemoryAndNeverQueuesMoreThanThePageTakes) {
  const auto test_started = Clock::now();
  auto [sink, events] = rt::bounded_channel<proxy::ProxyEvent>(proxy::kFlowEventsWaiting);
  const rt::ChannelGauge<proxy::ProxyEvent> channel = events.gauge();
  state.set_event_sink(std::move(sink));
  auto page = std::make_shared<FrozenPage>();
  rt::AbortHandle pump = rt::spawn(rt.executor(), app::forward_proxy_events(std::move(events), page));
  ASSERT_TRUE(start().ok());

  // Warm-up: the log fills to its 500 and the listener's buffers exist.
  constexpr std::size_t kWarm = 2000;
  ASSERT_EQ(flood(port(), 4, kWarm / 4), kWarm);
  const std::size_t before = testing_support::rss_bytes();

  constexpr std::size_t kFlood = 24000;
  const auto started = Clock::now();
  ASSERT_EQ(flood(port(), 4, kFlood / 4), kFlood);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::size_t after = testing_support::rss_bytes();
  const double grown_mib = (double(after) - double(before)) / (1024.0 * 1024.0);
  RecordProperty("flood_seconds", std::to_string(seconds));
  RecordProperty("rss_growth_mib", std::to_string(grown_mib));

  // Every refusal is in the log's count, the log keeps its 500.
  auto flows = state.flows();
  ASSERT_EQ(flows.size(), proxy::kFlowsKept);
  EXPECT_EQ(flows.back().id, kWarm + kFlood);
  EXPECT_EQ(flows.back().status, 401);
  // The page took only what it could: flows and re-read notices together stop at its
  // bound, since each goes only while fewer wait. The channel never held more than its
  // capacity.
  const std::size_t notices = page->held("proxy-flows-stale ");
  EXPECT_LE(page->held("proxy-flow ") + notices, app::FlowPacer::kPageBehind);
  // A notice goes at most once a second. More than one can go while the page is still
  // under its bound: a slow pump lets the channel overflow, and each overflow owes a
  // re-read again.
  const double whole_seconds = std::chrono::duration<double>(Clock::now() - test_started).count();
  EXPECT_LE(notices, 1 + static_cast<std::size_t>(whole_seconds / std::chrono::duration<double>(
                                                                      app::FlowPacer::kNoticeEvery)
                                                                      .count()));
  EXPECT_LE(channel.high_water(), proxy::kFlowEventsWaiting);
  // Nothing kept per refusal: without the pacing, 15,600 of these flows held whole by the
  // page grew it 8.7 MiB.
  std::printf("%zu refusals in %.1f s, RSS %+.1f MiB, %zu re-read notices\n", kFlood, seconds, grown_mib, notices);
  EXPECT_LT(grown_mib, 6.0) << "RSS grew " << grown_mib << " MiB over " << kFlood << " refusals in " << seconds
                             << " s";
  pump.abort();
}

}  // namespace
