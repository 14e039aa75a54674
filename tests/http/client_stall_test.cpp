// Servers that send part of an answer and then nothing, against the client's read deadline.
// With a read timeout of zero the deadline's timer fires on another runtime thread right as
// the read it bounds starts: a cancel that lands before the read would leave it waiting for
// ever. Every request must still end by its timeout, many times over, on both schemes.

#include "http/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_test_support.hpp"
#include "rt/spawn.hpp"

namespace {

using namespace http_test;
using namespace std::chrono_literals;

// Up to the second read of the body: what that read (or an earlier step) ended with.
awaitable<std::string> attempt(http::Client& client, std::string url) {
  http::Request request = request_to(url);
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return sent.error();
  for (int i = 0; i < 2; ++i) {
    auto piece = co_await (*sent)->read_some();
    if (!piece) co_return piece.error();
    if (!*piece) co_return "the body ended";
  }
  co_return "the body went on";
}

struct Outcomes {
  std::mutex mutex;
  std::vector<std::string> texts;
  void add(std::string text) {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
  }
};

TEST(StalledServers, EveryRequestEndsByItsReadTimeout) {
  // Half of a ten-byte body, then nothing until the client goes.
  RawServer raw([](Peer& peer, int) {
    if (!peer.read_request()) return;
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    peer.wait_closed();
  });
  NodeServer tls({"--cert", test_file("certs/localhost.pem"), "--key", test_file("certs/localhost.key")});
  struct Case {
    std::string name, url;
    int requests;
  };
  // TLS connections cost the node server more, so fewer of them.
  const std::vector<Case> cases = {
      {"http", raw.url("/"), 400},
      {"https", "https://localhost:" + std::to_string(tls.port()) + "/stall", 120},
  };
  constexpr int kAtOnce = 8;
  rt::Runtime rt{4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::ClientOptions options = quick_options();
    options.read_timeout = 0ms;
    options.extra_ca_file = test_file("certs/ca.pem");
    http::Client client(rt.executor(), options);
    for (int done = 0; done < c.requests; done += kAtOnce) {
      Outcomes outcomes;
      std::vector<rt::AbortHandle> tasks;
      for (int i = 0; i < kAtOnce; ++i) {
        tasks.push_back(rt::spawn(rt.executor(), [&]() -> awaitable<void> {
          std::string text = co_await attempt(client, c.url);
          outcomes.add(std::move(text));
        }));
      }
      int hung = 0;
      for (auto& task : tasks) {
        if (task.wait_for(5s)) continue;
        ++hung;
        task.abort();
        task.wait_for(5s);
      }
      ASSERT_EQ(hung, 0) << hung << " of " << kAtOnce << " requests still waiting 5 s after their deadline ("
                         << done + kAtOnce << " sent so far)";
      for (const std::string& text : outcomes.texts) {
        EXPECT_NE(text.find("operation timed out"), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
