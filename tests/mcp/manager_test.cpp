/*
 * Runs an McpManager against scripted servers over in-memory connections and checks what it
 * reports while a connection stays healthy, fails, is replaced or is closed. The manager sends its
 * events into a channel whose receiving end the fixture holds, so a test switches the server's
 * behaviour and then reads the resulting statuses in order. Health pings run on the runtime in the
 * background, which is why the tests wait for events, up to a limit, before they check state. The
 * remaining tests need no connection: they swap event sinks on a bare manager and check how
 * request errors and JSON are rendered.
 */
#include "mcp/manager.hpp"
#include "status_events.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/service_error.hpp"
#include "mcpkit/memory_transport.hpp"
#include "rt/runtime.hpp"

namespace {

using namespace mcp;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;

// An upstream server whose answer to "ping" the test switches at will.
class PingServer : public mcpkit::Handler {
 public:
  // Stall holds a ping for 30 s, far beyond the 1000 ms limit the tests set, so the manager sees a
  // timeout. Fail answers at once with an RPC error, which takes a different path and carries its
  // own text.
  enum class Mode { Answer, Stall, Fail };
  // Atomic, like the counter below, because the test thread uses it while handlers run on the
  // runtime.
  std::atomic<Mode> mode{Mode::Answer};
  std::atomic<int> pings{0};
  // Ready once a ping is held in Stall mode: a ping is then in flight.
  std::promise<void> stalled;
  // A promise can be set only once and a second set_value() throws, yet several pings may stall in
  // one test. exchange() lets just the first of them through.
  std::atomic<bool> told_stalled{false};

  awaitable<rt::Result<json, mcpkit::ErrorObject>> handle_request(const mcpkit::Request& r, mcpkit::Peer p) override {
    // connect() needs this answer to complete its handshake.
    if (r.method == "initialize")
      co_return json{{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}, {"serverInfo", {{"name", "t"}}}};
    if (r.method != "ping") co_return co_await Handler::handle_request(r, p);
    // Counted before the mode is looked at, so stalled and failed pings count as well.
    ++pings;
    if (mode == Mode::Fail) co_return rt::err(mcpkit::ErrorObject{-32000, "nope", std::nullopt});
    if (mode == Mode::Stall) {
      if (!told_stalled.exchange(true)) stalled.set_value();
      asio::steady_timer t(co_await asio::this_coro::executor, 30s);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return json::object();
  }
};

class Manager : public ::testing::Test {
 protected:
  // The sink goes in before a connection is stored, since events emitted without a sink are lost.
  Manager() : manager(rt) {
    auto [tx, rx] = rt::unbounded_channel<McpEvent>();
    manager.set_event_sink(std::move(tx));
    events = std::move(rx);
  }
  // The members, the runtime among them, are destroyed only after this body, so block_on() still
  // works here.
  ~Manager() override {
    for (auto& s : servers) rt.block_on(s->close());
  }

  // A live session with a scripted server behind it.
  mcpkit::RunningService connect(std::shared_ptr<PingServer> server) {
    auto [a, b] = mcpkit::memory_connection_pair();
    // The server end is started first, so that something answers when serve_client() speaks on the
    // other end.
    servers.push_back(mcpkit::Session::start(rt.executor(), std::move(b), server));
    auto svc = rt.block_on(mcpkit::serve_client(rt.executor(), std::move(a), nullptr, json::object()));
    EXPECT_TRUE(svc.ok());
    return std::move(svc).value();
  }

  // Gives up after about 10 s, so a result shorter than `count` means that the statuses did not
  // come. Health events met on the way are added to health_events.
  std::vector<std::string> statuses(std::size_t count) {
    return mcp_testing::next_statuses(events, count, &health_events);
  }

  // Declared first, so it is built before the manager that refers to it and destroyed after it.
  rt::Runtime rt{4};
  McpManager manager;
  rt::Receiver<McpEvent> events;
  std::vector<std::shared_ptr<mcpkit::Session>> servers;
  int health_events = 0;
  // The 1000 ms are the "1s" in the expected timeout texts. With the 3, two failures in a row are
  // reported as degraded and the third as an error that drops the connection.
  HealthSettings fast{20ms, 1000ms, 3};
};

TEST_F(Manager, HealthyThenSilentServerIsDegradedTwiceThenDropped) {
  auto server = std::make_shared<PingServer>();
  rt.block_on(manager.store_connection_with("s1", connect(server), "stdio", fast));
  EXPECT_EQ(statuses(1), std::vector<std::string>{"connected"});
  EXPECT_EQ(*rt.block_on(manager.transport_label("s1")), "stdio");
  server->mode = PingServer::Mode::Stall;
  // Three timeouts of 1 s and the short pauses between them fit well into the 10 s that statuses()
  // waits.
  EXPECT_EQ(statuses(3), (std::vector<std::string>{"degraded: ping timed out after 1s", "degraded: ping timed out after 1s",
                                                  "error: ping timed out after 1s"}));
  // Not an exact number: more than one ping may have been answered before the switch to Stall.
  EXPECT_GE(health_events, 1);
  auto peer = rt.block_on(manager.peer("s1"));
  ASSERT_FALSE(peer.ok());
  EXPECT_EQ(peer.error().display(), "not connected: s1");
  EXPECT_TRUE(rt.block_on(manager.connected_ids()).empty());
}

// "connected" is reported for an answered ping, not for storing the connection: here the first
// ping fails, so "degraded" is the first status. A single failure is below the limit of three, so
// the connection stays and can recover.
TEST_F(Manager, AFailedPingCarriesItsErrorAndARecoveryReportsConnectedAgain) {
  auto server = std::make_shared<PingServer>();
  server->mode = PingServer::Mode::Fail;
  rt.block_on(manager.store_connection_with("s1", connect(server), "http", fast));
  EXPECT_EQ(statuses(1), std::vector<std::string>{"degraded: Mcp error: -32000: nope"});
  server->mode = PingServer::Mode::Answer;
  EXPECT_EQ(statuses(1), std::vector<std::string>{"connected"});
  rt.block_on(manager.disconnect("s1"));
}

TEST_F(Manager, ReplacingAConnectionCancelsTheOldSession) {
  auto first = std::make_shared<PingServer>();
  auto second = std::make_shared<PingServer>();
  // Keeps a handle to the first session, to watch it after the manager has replaced it.
  auto old_service = connect(first);
  rt.block_on(manager.store_connection_with("s1", old_service, "stdio", fast));
  EXPECT_EQ(statuses(1), std::vector<std::string>{"connected"});
  rt.block_on(manager.store_connection_with("s1", connect(second), "http", fast));
  EXPECT_EQ(statuses(1), std::vector<std::string>{"connected"});
  // Both ends must be closed before first_pings is read; a ping still under way could raise the
  // count afterwards.
  rt.block_on(old_service.peer().session()->wait_closed());
  // The first server's end closed with it: no ping reaches that server any more.
  rt.block_on(servers[0]->wait_closed());
  const int first_pings = first->pings;
  // The second "connected" is the new health loop's, sent on its first answered ping.
  EXPECT_GT(second->pings, 0);
  // While the new loop goes three more rounds, the old one (aborted) says nothing: one
  // still pinging the closed session would report it degraded.
  health_events = 0;
  // Read by hand and not with statuses(), because the loop must stop after three health events
  // while no status is expected at all.
  std::vector<std::string> more;
  for (int i = 0; i < 1000 && health_events < 3; ++i) {
    auto e = events.try_recv();
    if (!e) {
      std::this_thread::sleep_for(10ms);  // polling the channel, bounded
      continue;
    }
    if (auto* st = std::get_if<StatusEvent>(&*e)) more.push_back(st->status);
    if (std::holds_alternative<HealthEvent>(*e)) ++health_events;
  }
  EXPECT_EQ(health_events, 3);
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(first->pings, first_pings);
  EXPECT_EQ(rt.block_on(manager.connected_ids()), std::vector<std::string>{"s1"});
  EXPECT_EQ(*rt.block_on(manager.transport_label("s1")), "http");
}

TEST_F(Manager, DisconnectEndsTheSessionAndEmitsNothingMore) {
  auto server = std::make_shared<PingServer>();
  auto service = connect(server);
  rt.block_on(manager.store_connection_with("s1", service, "stdio", fast));
  EXPECT_EQ(statuses(1), std::vector<std::string>{"connected"});
  server->mode = PingServer::Mode::Stall;
  // A ping is in flight when we disconnect.
  ASSERT_EQ(server->stalled.get_future().wait_for(10s), std::future_status::ready);
  rt.block_on(manager.disconnect("s1"));
  EXPECT_TRUE(service.peer().session()->is_closed());
  // Waits out the full 10 s or so. A health loop still alive would have reported its 1 s timeout
  // long before.
  EXPECT_TRUE(statuses(1).empty());
  rt.block_on(manager.disconnect("never-connected"));
  // The handle outlives the session, and a request on it reports the closed transport, not a
  // timeout.
  auto ping = rt.block_on(service.peer().ping(1s));
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().display(), "Transport closed");
}

// An id without a connection still gets a health event, with latency 0. It is already in the
// channel when note_synced() returns, so no waiting is needed.
TEST_F(Manager, NoteSyncedReportsTheLastLatency) {
  manager.note_synced("unknown");
  auto e = events.try_recv();
  ASSERT_TRUE(e.ok());
  auto* h = std::get_if<HealthEvent>(&*e);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->server_id, "unknown");
  EXPECT_EQ(h->latency_ms, 0u);
  // A present-day Unix time in milliseconds is above this bound; one in seconds would be about a
  // thousand times too small.
  EXPECT_GT(h->last_synced_ms, 1'700'000'000'000u);
}

TEST(ManagerWithoutSink, EventsAreDropped) {
  rt::Runtime rt{1};
  McpManager m(rt);
  // Sent with no sink installed: not kept for a sink installed later.
  m.emit(StatusEvent{"s", "connected", std::nullopt});
  auto [first_tx, first_rx] = rt::unbounded_channel<McpEvent>();
  m.set_event_sink(std::move(first_tx));
  EXPECT_EQ(first_rx.try_recv().error(), rt::TryRecvError::empty);
  m.emit(StatusEvent{"s", "degraded", std::nullopt});
  auto delivered = first_rx.try_recv();
  ASSERT_TRUE(delivered.ok());
  EXPECT_EQ(std::get<StatusEvent>(*delivered).status, "degraded");

  // A replaced sink is dropped: its channel closes, and it gets nothing more.
  auto [second_tx, second_rx] = rt::unbounded_channel<McpEvent>();
  m.set_event_sink(std::move(second_tx));
  m.emit(StatusEvent{"s", "error", std::nullopt});
  // An event delivered to the old channel would be returned here first, so "closed" shows both
  // that its sender is gone and that it got nothing.
  EXPECT_EQ(first_rx.try_recv().error(), rt::TryRecvError::closed);
  auto replaced = second_rx.try_recv();
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(std::get<StatusEvent>(*replaced).status, "error");

  // Its receiver gone, the installed sink drops what is sent: nothing reaches a sink
  // installed afterwards either, and emitting goes on without failing.
  { auto gone = std::move(second_rx); }
  m.emit(StatusEvent{"s", "connected", std::nullopt});
  auto [third_tx, third_rx] = rt::unbounded_channel<McpEvent>();
  m.set_event_sink(std::move(third_tx));
  EXPECT_EQ(third_rx.try_recv().error(), rt::TryRecvError::empty);
}

// An RPC error keeps its own code and message with status 500. The other kinds get -32603 and
// their display text, with 504 where the cause is a timeout.
TEST(ServiceErrorStatus, Table) {
  using mcpkit::RequestError;
  struct Case {
    RequestError error;
    std::uint16_t status;
    std::int64_t code;
    std::string message;
  };
  for (const Case& c : {
           // The word "timeout" in an RPC message does not make it a 504, as the server did
           // answer. In a send failure the text does decide, whatever its case: "connect TimeOut"
           // gives 504.
           Case{RequestError::rpc({-32601, "timeout of the tool", std::nullopt}), 500, -32601, "timeout of the tool"},
           Case{RequestError::timeout(10s), 504, -32603, "upstream timeout: request timeout after PT10S"},
           Case{RequestError::send_failed("connect TimeOut"), 504, -32603, "Transport send error: connect TimeOut"},
           Case{RequestError::closed(), 500, -32603, "Transport closed"},
           Case{RequestError::cancelled(std::nullopt), 500, -32603, "task cancelled for reason <unknown>"},
           Case{RequestError::unexpected(), 500, -32603, "Unexpected response type"},
       }) {
    auto [status, err] = service_error_status(c.error);
    EXPECT_EQ(status, c.status) << c.message;
    EXPECT_EQ(err.code, c.code) << c.message;
    EXPECT_EQ(err.message, c.message);
  }
  auto [status, err] = service_error_status(RequestError::rpc({-32000, "denied", json{{"k", 1}}}));
  EXPECT_EQ(err.data, (json{{"k", 1}}));
}

// Keys come out sorted, "a" before "b" although "b" was given first, with two spaces per level.
TEST(PrettyJson, NullIsEmptyObjectAndOthersAreIndented) {
  EXPECT_EQ(pretty_json(json(nullptr)), "{}");
  EXPECT_EQ(pretty_json(json{{"b", 1}, {"a", {1}}}), "{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}");
}

}  // namespace
