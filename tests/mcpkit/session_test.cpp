#include "mcpkit/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/client.hpp"
#include "mcpkit/memory_transport.hpp"
#include "rt/runtime.hpp"

namespace {

using namespace mcpkit;
namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// A server handler: "echo" answers its params, "block" waits until the test releases
// it (or the task is aborted), notifications are recorded in arrival order.
class TestServer : public Handler {
 public:
  awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& r, Peer peer) override {
    if (r.method == "echo") co_return r.params.value_or(json(nullptr));
    if (r.method == "block") {
      struct Mark {
        std::atomic<int>& n;
        ~Mark() { ++n; }
      } mark{block_ended};
      ++block_started;
      asio::steady_timer t(co_await asio::this_coro::executor, 60s);
      co_await t.async_wait(asio::use_awaitable);
      co_return json("late");
    }
    if (r.method == "fail") co_return rt::err(ErrorObject{-32000, "denied", json{{"why", "test"}}});
    co_return co_await Handler::handle_request(r, peer);
  }
  awaitable<void> handle_notification(const Notification& n, Peer) override {
    std::lock_guard g(mutex);
    seen.push_back(n.method + (n.params && n.params->contains("i") ? ":" + (*n.params)["i"].dump() : ""));
    co_return;
  }
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<int> block_started{0};
  std::atomic<int> block_ended{0};
};

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [a, b] = memory_connection_pair();
    client = Session::start(rt.executor(), std::move(a), nullptr);
    server = Session::start(rt.executor(), std::move(b), handler);
  }
  void TearDown() override {
    rt.block_on([](auto c, auto s) -> awaitable<void> {
      co_await c->close();
      co_await s->close();
    }(client, server));
  }
  template <class F>
  auto run(F f) {
    return rt.block_on(f());
  }
  // Polls (bounded) for a condition that another task makes true.
  template <class Pred>
  bool eventually(Pred p) {
    for (int i = 0; i < 500 && !p(); ++i) std::this_thread::sleep_for(10ms);
    return p();
  }

  rt::Runtime rt{4};
  std::shared_ptr<TestServer> handler = std::make_shared<TestServer>();
  std::shared_ptr<Session> client, server;
};

TEST_F(Sessions, RequestsGetTheirAnswersAndDefaults) {
  auto peer = Peer(client);
  auto echo = run([&] { return peer.request("echo", json{{"k", 1}}); });
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(*echo, (json{{"k", 1}}));
  auto ping = run([&] { return peer.request("ping", std::nullopt); });
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(*ping, json::object());
  auto unknown = run([&] { return peer.request("sampling/createMessage", json::object()); });
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), "Mcp error: -32601: sampling/createMessage");
  auto failed = run([&] { return peer.request("fail", std::nullopt); });
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().rpc(), nullptr);
  EXPECT_EQ(failed.error().rpc()->data, (json{{"why", "test"}}));
}

TEST_F(Sessions, ASlowRequestDoesNotHoldUpPings) {
  auto peer = Peer(client);
  auto blocked = run([&]() -> awaitable<rt::Result<RequestId, RequestError>> { return client->send_request("block", std::nullopt); });
  ASSERT_TRUE(blocked.ok());
  ASSERT_TRUE(eventually([&] { return handler->block_started == 1; }));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(run([&] { return peer.request("ping", std::nullopt, 5s); }).ok());
  EXPECT_EQ(handler->block_ended, 0);
}

TEST_F(Sessions, CancelFailsTheWaiterAtOnceAndStopsThePeersWork) {
  auto outcome = run([&]() -> awaitable<RequestOutcome> {
    auto id = co_await client->send_request("block", std::nullopt);
    EXPECT_TRUE(id.ok());
    auto ex = co_await asio::this_coro::executor;
    auto waiter = rt::spawn(ex, [this, id = *id]() -> awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
      co_await client->cancel(id, "user stop");
    });
    co_return co_await client->response(*id, 30s);
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "task cancelled for reason user stop");
  // The server was told and its handler task was torn down without answering.
  EXPECT_TRUE(eventually([&] { return handler->block_ended == 1; }));
  std::lock_guard g(handler->mutex);
  EXPECT_EQ(handler->seen, std::vector<std::string>{"notifications/cancelled"});
}

TEST_F(Sessions, TimeoutForgetsTheRequest) {
  auto r = run([&] { return Peer(client).request("block", std::nullopt, 100ms); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_EQ(r.error().display(), "request timeout after PT0.1S");
}

TEST_F(Sessions, NotificationsArriveInOrder) {
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      json params = {{"i", i}};
      EXPECT_TRUE((co_await client->notify("n", std::move(params))).ok());
    }
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(handler->mutex);
    return handler->seen.size() == 50;
  }));
  std::lock_guard g(handler->mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handler->seen[i], "n:" + std::to_string(i));
}

TEST_F(Sessions, EndOfTransportFailsPendingAndLaterRequests) {
  auto outcome = run([&]() -> awaitable<RequestOutcome> {
    auto id = co_await client->send_request("block", std::nullopt);
    auto ex = co_await asio::this_coro::executor;
    auto closer = rt::spawn(ex, [this]() -> awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
      co_await server->close();
    });
    co_return co_await client->response(*id, std::nullopt);
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "Transport closed");
  run([&]() -> awaitable<void> { co_await client->wait_closed(); });
  EXPECT_TRUE(client->is_closed());
  auto later = run([&] { return Peer(client).request("echo", std::nullopt); });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().display(), "Transport closed");
  EXPECT_TRUE(eventually([&] { return handler->block_ended == 1; }));
}

TEST_F(Sessions, ManyConcurrentRequestsFromManyThreads) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        json p = {{"t", t}, {"i", i}};
        auto r = rt.block_on(Peer(client).request("echo", p, 10s));
        if (r.ok() && *r == p) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, kThreads * kEach);
}

// The server side of a handshake, scripted message by message.
class Handshake : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
};

struct RecordingHandler : Handler {
  awaitable<void> handle_notification(const Notification& n, Peer) override {
    methods.push_back(n.method);
    co_return;
  }
  std::vector<std::string> methods;
};

TEST_F(Handshake, IgnoresEarlyPingsAndPassesEarlyLogging) {
  auto handler = std::make_shared<RecordingHandler>();
  auto result = rt.block_on([&]() -> awaitable<rt::Result<json, std::string>> {
    auto [a, b] = memory_connection_pair();
    std::shared_ptr<Connection> server(std::move(b));
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::string> server_saw;
    auto script = rt::spawn(ex, [server, &server_saw]() -> awaitable<void> {
      auto init = co_await server->read();
      auto& req = std::get<Request>(*init);
      server_saw.push_back(req.method + " " + req.params->dump());
      Message ping = Request{RequestId(std::string("p1")), "ping", std::nullopt};
      (void)co_await server->write(ping);
      json log = {{"level", "info"}, {"data", "hi"}};
      Message log_note = Notification{"notifications/message", std::move(log)};
      (void)co_await server->write(log_note);
      Message changed = Notification{"notifications/tools/list_changed", std::nullopt};
      (void)co_await server->write(changed);
      json result = {{"protocolVersion", "2025-11-25"}, {"serverInfo", {{"name", "s"}}}};
      Message answer = Response{req.id, std::move(result)};
      (void)co_await server->write(answer);
      // The next thing the client sends is "initialized", not an answer to the ping.
      auto next = co_await server->read();
      server_saw.push_back(std::get<Notification>(*next).method);
      co_await server->close();
    });
    json init = {{"protocolVersion", "2025-11-25"}};
    auto svc = co_await serve_client(ex, std::move(a), handler, std::move(init));
    co_await script.join();
    EXPECT_EQ(server_saw, (std::vector<std::string>{R"(initialize {"protocolVersion":"2025-11-25"})",
                                                    "notifications/initialized"}));
    if (!svc) co_return rt::err(svc.error());
    json info = svc->initialize_result();
    co_await svc->cancel();
    co_return info;
  }());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["serverInfo"]["name"], "s");
  EXPECT_EQ(handler->methods, std::vector<std::string>{"notifications/message"});
}

TEST_F(Handshake, Failures) {
  struct Case {
    const char* name;
    std::function<awaitable<void>(std::shared_ptr<Connection>, Request)> server;
    std::string error;
  };
  std::vector<Case> cases = {
      {"closed", [](std::shared_ptr<Connection> s, Request) -> awaitable<void> { co_await s->close(); },
       "connection closed: initialize response"},
      {"refused",
       [](std::shared_ptr<Connection> s, Request r) -> awaitable<void> {
         Message refusal = ErrorResponse{r.id, {-32602, "unsupported protocol version", std::nullopt}};
         (void)co_await s->write(refusal);
       },
       "initialize refused: -32602: unsupported protocol version"},
      {"not an object",
       [](std::shared_ptr<Connection> s, Request r) -> awaitable<void> {
         Message odd = Response{r.id, json::array()};
         (void)co_await s->write(odd);
       },
       "expect initialize result, but received something else"},
  };
  for (auto& c : cases) {
    auto r = rt.block_on([&]() -> awaitable<std::string> {
      auto [a, b] = memory_connection_pair();
      std::shared_ptr<Connection> server(std::move(b));
      auto ex = co_await asio::this_coro::executor;
      auto script = rt::spawn(ex, [server, &c]() -> awaitable<void> {
        auto init = co_await server->read();
        co_await c.server(server, std::get<Request>(*init));
      });
      auto svc = co_await serve_client(ex, std::move(a), nullptr, json::object());
      co_await script.join();
      co_return svc ? std::string("ok") : svc.error();
    }());
    EXPECT_EQ(r, c.error) << c.name;
  }
}

}  // namespace
