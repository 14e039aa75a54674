// The proxy's listener against hostile clients: a flood of silent connections under the
// usual descriptor limit, a trickled body, an absolute-form target naming another host,
// and bodies beyond what the listener holds at once.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <thread>

#include "proxy_fixture.hpp"
#include "rt/replace_file.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace proxy_test;
using Clock = std::chrono::steady_clock;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Lowers this process's descriptor limit for the test's length.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

class ProxyListenerBounds : public ::testing::Test, protected ProxyFixture {};

// 1,100 silent connections at the usual limit of 1,024 descriptors, with the default
// limits: the proxy still serves a call and the process can still write a file.
TEST_F(ProxyListenerBounds, IdleConnectionsLeaveRoomForCallsAndFiles) {
  constexpr rlim_t kLimit = 1024;
  DescriptorLimit limit(kLimit);
  ASSERT_TRUE(limit.ok());
  ASSERT_TRUE(start().ok());
  // The hostile client gets a limit of its own, above the number it opens.
  const std::string command = "ulimit -n 4096 2>/dev/null; exec node " +
                              testing_support::fixture_script("idle_connections.mjs") + " " + std::to_string(port()) +
                              " 1100";
  http_test::Child flood({"sh", "-c", command});
  ASSERT_NE(flood.read_until("connected 1100").find("connected 1100"), std::string::npos) << flood.output();

  // Until the accept loop has taken what it will: the count no longer moves.
  std::size_t fds = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(200ms);
    const std::size_t now = open_descriptors();
    if (now == fds) break;
    fds = now;
  }
  EXPECT_LT(fds + 128, kLimit) << "open descriptors: " << fds;

  const std::string session = open_session(Protocol::http1, "/mcp");
  HttpAnswer call = curl(Protocol::http1, url("/mcp"),
                         mcp_post(request_body("tools/call", {{"name", "echo"}, {"arguments", {{"a", 1}}}}), kToken,
                                  session));
  EXPECT_EQ(call.status, 200) << call.head << call.body;
  EXPECT_NE(call.body.find(R"({\"a\":1})"), std::string::npos) << call.body;

  testing_support::TempDir dir;
  const std::string data = R"({"servers":[]})";
  auto saved = rt::replace_file(dir / "app_state.json", dir / "app_state.json.tmp",
                                std::as_bytes(std::span(data.data(), data.size())));
  EXPECT_TRUE(saved.ok()) << "errno " << (saved.ok() ? 0 : saved.error());
}

proxy::ListenerLimits short_limits() {
  proxy::ListenerLimits limits;
  limits.connection.body_timeout = 600ms;
  limits.connection.min_body_rate = 1024 * 1024;
  return limits;
}

// One byte each 100 ms is within each read's wait; the whole body's deadline ends it.
TEST_F(ProxyListenerBounds, ATrickledBodyIsCutByItsDeadline) {
  state.set_listener_limits(short_limits());
  ASSERT_TRUE(start().ok());
  RawConnection client(port());
  const auto began = Clock::now();
  client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
              "Content-Length: 1000\r\n\r\n{");
  for (int i = 0; i < 100 && !client.heard_within(100ms); ++i) client.send(" ");
  EXPECT_TRUE(client.read_to_close());
  const auto took = Clock::now() - began;
  EXPECT_LT(took, 3s);
  EXPECT_EQ(client.received().rfind("HTTP/1.1 400 ", 0), 0u) << client.received();
  EXPECT_NE(client.received().find("operation timed out"), std::string::npos) << client.received();
}

// The Host check judges the authority the target names, not the Host header beside it.
TEST_F(ProxyListenerBounds, AnAbsoluteFormTargetIsJudgedByItsAuthority) {
  ASSERT_TRUE(start().ok());
  const std::string body = initialize_body();
  auto post_to = [&](const std::string& target, const std::string& hosts) {
    RawConnection client(port());
    client.send("POST " + target + " HTTP/1.1\r\n" + hosts + "Authorization: Bearer " + kToken +
                "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    client.read_to_close();
    return client.received().substr(0, 12);
  };
  EXPECT_EQ(post_to("http://rebound.example/mcp", "Host: 127.0.0.1\r\n"), "HTTP/1.1 403");
  EXPECT_EQ(post_to("http://localhost:1/mcp", "Host: rebound.example\r\n"), "HTTP/1.1 200");
  EXPECT_EQ(post_to("/mcp", "Host: 127.0.0.1\r\nHost: rebound.example\r\n"), "HTTP/1.1 400");
}

// A body held half-sent takes its bytes from what the listener holds at once; a second
// one that does not fit is refused before anything reads it.
TEST_F(ProxyListenerBounds, BodiesBeyondWhatTheListenerHoldsAreRefused) {
  auto limits = short_limits();
  limits.connection.body_timeout = 20s;
  limits.max_body_bytes_in_flight = 256 * 1024;
  state.set_listener_limits(limits);
  ASSERT_TRUE(start().ok());
  RawConnection holder(port());
  holder.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
              "Content-Length: 250000\r\n\r\n" +
              std::string(200 * 1024, ' '));
  // Until the holder's bytes are read: then a body of 100 KiB no longer fits. That may take
  // a while on a loaded machine (it failed once after 5 s); the holder's body may wait 20 s.
  HttpAnswer refused;
  const std::string padded = std::string(100 * 1024, ' ') + initialize_body();
  for (int i = 0; i < 150; ++i) {
    refused = curl(Protocol::http1, url("/mcp"), mcp_post(padded, kToken));
    if (refused.status == 503) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(refused.status, 503) << refused.head << refused.body;
  EXPECT_EQ(refused.body, "too many request bodies in flight\n");
  // A small one still fits.
  EXPECT_EQ(curl(Protocol::h2c, url("/mcp"), mcp_post(initialize_body(), kToken)).status, 200);
}

}  // namespace
