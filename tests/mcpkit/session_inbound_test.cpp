// A server that floods its session with notifications ahead of a handler that is slower:
// what waits for the handler is bounded. Progress and log messages past the bound are
// dropped; any other notification, and the answer that follows them, waits: the session
// stops reading from the server meanwhile, so the server's own writes wait for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/client.hpp"
#include "mcpkit/stdio_transport.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/rss.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mcpkit::json;
using testing_support::kMiB;

// What waits for the handler is held to 8 MiB of values; the rest is the transport's
// buffers and, in the sanitizer build, its 16 MiB of freed memory held back.
constexpr std::size_t kBound = 48 * kMiB;

// Takes a while over each notification, as a consumer that relays them would.
class SlowHandler : public mcpkit::Handler {
 public:
  asio::awaitable<void> handle_notification(const mcpkit::Notification& n, mcpkit::Peer) override {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
    const json& p = *n.params;
    std::lock_guard lock(mutex);
    seen.push_back(p.contains("progress") ? p["progress"].get<int>() : p["seq"].get<int>());
  }
  std::chrono::milliseconds pause{1};
  std::mutex mutex;
  std::vector<int> seen;
};

class SessionInbound : public ::testing::Test {
 protected:
  ~SessionInbound() override {
    if (service) rt.block_on(service->cancel());
  }
  void start() {
    auto t = mcpkit::StdioTransport::start(rt.executor(),
                                           mcpkit::ProcessSpec{"node", {testing_support::fixture_script("notify_flood.mjs")}, {}});
    ASSERT_TRUE(t.ok()) << t.error().message;
    std::unique_ptr<mcpkit::Connection> c = std::move(t).value();
    json init = {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}, {"clientInfo", {{"name", "t"}, {"version", "0"}}}};
    auto s = rt.block_on(mcpkit::serve_client(rt.executor(), std::move(c), handler, init));
    ASSERT_TRUE(s.ok()) << s.error();
    service.emplace(std::move(s).value());
  }
  // The flood's call and the peak growth of this process's resident size while it ran.
  std::pair<mcpkit::RequestOutcome, std::size_t> flood(json arguments) {
    testing_support::reset_peak_rss();
    const std::size_t before = testing_support::rss_bytes();
    json params = {{"name", "flood"}, {"arguments", std::move(arguments)}, {"_meta", {{"progressToken", "f"}}}};
    auto outcome = rt.block_on(service->peer().request("tools/call", std::move(params), 120s));
    const std::size_t peak = testing_support::peak_rss_bytes();
    return {std::move(outcome), peak - std::min(peak, before)};
  }

  rt::Runtime rt{4};
  std::shared_ptr<SlowHandler> handler = std::make_shared<SlowHandler>();
  std::optional<mcpkit::RunningService> service;
};

// 20,000 progress notes of 4 KiB (80 MiB) while the handler takes 1 ms over each: the
// notes past the bound are dropped, the ones handled come in order, and the call's answer
// comes after them.
TEST_F(SessionInbound, ProgressPastTheBoundIsDroppedAndTheAnswerStillComes) {
  start();
  auto [outcome, grew] = flood({{"count", 20000}, {"bytes", 4096}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  EXPECT_EQ((*outcome)["content"][0]["text"], "flooded 20000");
  std::cout << "peak grew by " << grew / kMiB << " MiB\n";
  EXPECT_LT(grew, kBound);
  std::lock_guard lock(handler->mutex);
  std::cout << handler->seen.size() << " of 20000 handled\n";
  EXPECT_GT(handler->seen.size(), 0u);
  EXPECT_LT(handler->seen.size(), 20000u);
  // Each note was either handled or dropped, none lost otherwise.
  EXPECT_EQ(handler->seen.size() + service->peer().session()->dropped_notifications(), 20000u);
  EXPECT_TRUE(std::is_sorted(handler->seen.begin(), handler->seen.end()));
  EXPECT_EQ(std::adjacent_find(handler->seen.begin(), handler->seen.end()), handler->seen.end());
}

// Notifications that must not be lost (here "notifications/resources/updated"), 2,000 of
// 48 KiB (96 MiB) for a handler that takes 3 ms over each: every one is handled, in order,
// and the flood waits for the handler instead of piling up in this process.
TEST_F(SessionInbound, OtherNotificationsPastTheBoundHoldTheServerBack) {
  handler->pause = 3ms;
  start();
  auto [outcome, grew] = flood({{"count", 2000}, {"bytes", 49152}, {"method", "notifications/resources/updated"}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  EXPECT_EQ((*outcome)["content"][0]["text"], "flooded 2000");
  std::cout << "peak grew by " << grew / kMiB << " MiB\n";
  EXPECT_LT(grew, kBound);
  {
    std::lock_guard lock(handler->mutex);
    ASSERT_EQ(handler->seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(handler->seen[static_cast<std::size_t>(i)], i + 1);
  }
  // The flood has not stopped the session's reading: a ping is answered.
  auto ping = rt.block_on(service->peer().request("ping", std::nullopt, 10s));
  EXPECT_TRUE(ping.ok());
}

}  // namespace
