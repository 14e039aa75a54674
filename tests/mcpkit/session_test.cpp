/*
 * Drives a Session against three kinds of peer: a second session over an in-memory pair, a
 * scripted connection whose writes the test holds, fails or answers, and child processes over
 * stdio. Test bodies are coroutines that block_on runs to their end, while handlers and writers
 * work as tasks of their own. Tests therefore learn of progress through channels, bounded polling
 * or a joined task, and read state shared with those tasks under a mutex or through atomics. The
 * last part scripts the server side of the initialize handshake by hand, since that is settled
 * before a service exists.
 */
#include "mcpkit/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <future>
#include <set>
#include <stdexcept>

#include "mcpkit/client.hpp"
#include "mcpkit/memory_transport.hpp"
#include "mcpkit/stdio_transport.hpp"
#include "rt/awaited_answers.hpp"
#include "rt/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace mcpkit;
namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// A server handler: "echo" answers its params, "block" waits a minute (or until its task
// is aborted), "hold" until the test sends a token to `release`; notifications are
// recorded in arrival order. "block" and "hold" report on `marks` when they start, and
// "block" when it ends.
class TestServer : public Handler {
 public:
  // The ends of both channels are crossed: the test keeps the sender of `release` and the receiver
  // of `marks`, the handler keeps the opposite ends. Both are ready before a session can deliver a
  // request.
  TestServer() {
    auto [release_tx, release_rx] = rt::unbounded_channel<int>();
    auto [marks_tx, marks_rx] = rt::unbounded_channel<std::string>();
    release = std::move(release_tx);
    released_ = std::move(release_rx);
    marks_ = std::move(marks_tx);
    marks = std::move(marks_rx);
  }
  // Methods not named here fall through to the base handler, which the tests count on for two
  // defaults: "ping" is answered with an empty object, and an unknown method is refused with
  // -32601 and its own name.
  awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& r, Peer peer) override {
    if (r.method == "echo") co_return r.params.value_or(json(nullptr));
    if (r.method == "block") {
      // Reports the end from a destructor, because an aborted task never gets past its timer wait:
      // destroying the coroutine's frame still runs this, just as a normal return does. The
      // counter goes up before the mark is sent, so a test that has received "block ended" already
      // sees the new count.
      struct Mark {
        std::atomic<int>& n;
        rt::Sender<std::string>& marks;
        ~Mark() {
          ++n;
          marks.send("block ended");
        }
      } mark{block_ended, marks_};
      ++block_started;
      marks_.send("block started");
      asio::steady_timer t(co_await asio::this_coro::executor, 60s);
      co_await t.async_wait(asio::use_awaitable);
      co_return json("late");
    }
    // The token's value is ignored; one token ends one hold. The channel is unbounded, so a token
    // sent before the hold begins to wait is kept for it.
    if (r.method == "hold") {
      marks_.send("hold started");
      (void)co_await released_.recv();
      co_return json("released");
    }
    // Carries a `data` member so that a test can check that the whole error object crosses the
    // wire, not just its code and message.
    if (r.method == "fail") co_return rt::err(ErrorObject{-32000, "denied", json{{"why", "test"}}});
    co_return co_await Handler::handle_request(r, peer);
  }
  awaitable<void> handle_notification(const Notification& n, Peer) override {
    std::lock_guard g(mutex);
    // A notification with an "i" is recorded as "method:i", for example "n:7"; one without it is
    // recorded by its bare method, as "notifications/cancelled" is.
    seen.push_back(n.method + (n.params && n.params->contains("i") ? ":" + (*n.params)["i"].dump() : ""));
    co_return;
  }
  // Guards `seen`, which the session's tasks append to while the test thread reads it.
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<int> block_started{0};
  std::atomic<int> block_ended{0};
  rt::Sender<int> release;
  rt::Receiver<std::string> marks;

 private:
  rt::Receiver<int> released_;  // one "hold" at a time
  rt::Sender<std::string> marks_;
};

// Two sessions joined in memory: `client` has no handler of its own, `server` answers through
// TestServer. Both run on the same runtime.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [a, b] = memory_connection_pair();
    client = Session::start(rt.executor(), std::move(a), nullptr);
    server = Session::start(rt.executor(), std::move(b), handler);
  }
  void TearDown() override {
    // The sessions go in as parameters, so the coroutine's frame owns a reference to each until
    // both closes are done.
    rt.block_on([](auto c, auto s) -> awaitable<void> {
      co_await c->close();
      co_await s->close();
    }(client, server));
  }
  template <class F>
  auto run(F f) {
    // A lambda coroutine reaches its captures through the closure object, not through its own
    // frame. `f` lives in this call until block_on returns, so captures stay valid across every
    // suspension.
    return rt.block_on(f());
  }
  // Polls (bounded) for a condition that another task makes true.
  template <class Pred>
  bool eventually(Pred p) {
    // At most 500 sleeps of 10 ms, about 5 s. The condition is evaluated once more at the end, so
    // one that turns true during the last sleep still counts. This blocks the calling thread, so
    // it belongs on the test thread and not in a coroutine.
    for (int i = 0; i < 500 && !p(); ++i) std::this_thread::sleep_for(10ms);
    return p();
  }

  // Declared first and so destroyed last: the sessions and the handler go while the runtime their
  // tasks run on still exists.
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
  // rpc() has to be non-null before it is dereferenced: it is the peer's own error object, as
  // opposed to a failure on this side such as a timeout or a closed transport.
  ASSERT_NE(failed.error().rpc(), nullptr);
  EXPECT_EQ(failed.error().rpc()->data, (json{{"why", "test"}}));
}

TEST_F(Sessions, ASlowRequestDoesNotHoldUpPings) {
  auto peer = Peer(client);
  // Sends without waiting for the answer, so "block" stays pending on the server while the pings
  // go through the same connection.
  auto blocked = run([&]() -> awaitable<rt::Result<RequestId, RequestError>> { return client->send_request("block", std::nullopt); });
  ASSERT_TRUE(blocked.ok());
  ASSERT_TRUE(eventually([&] { return handler->block_started == 1; }));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(run([&] { return peer.request("ping", std::nullopt, 5s); }).ok());
  // "block" runs for 60 s, so a count of 0 here shows that the pings were answered beside it and
  // not after it.
  EXPECT_EQ(handler->block_ended, 0);
}

TEST_F(Sessions, CancelFailsTheWaiterAtOnceAndStopsThePeersWork) {
  auto outcome = run([&]() -> awaitable<RequestOutcome> {
    auto id = co_await client->send_request("block", std::nullopt);
    EXPECT_TRUE(id.ok());
    auto ex = co_await asio::this_coro::executor;
    // The delay of 50 ms lets response() begin waiting first, so the cancellation has to wake a
    // waiter that is already suspended. The 30 s limit on that wait is far off; reaching it would
    // give a timeout text instead of the reason.
    auto waiter = rt::spawn(ex, [this, id = *id]() -> awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
      co_await client->cancel(id, "user stop");
    });
    co_return co_await client->response(*id, 30s);
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "task cancelled for reason user stop");
  // The server was told and its handler task was torn down without answering. The
  // reader ends the task at once; the notice reaches the handler through the notification
  // loop, maybe a moment later.
  EXPECT_TRUE(eventually([&] { return handler->block_ended == 1; }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard g(handler->mutex);
    return !handler->seen.empty();
  }));
  std::lock_guard g(handler->mutex);
  // Comparing the whole vector also checks that the notice was handed to the handler once and that
  // nothing else was.
  EXPECT_EQ(handler->seen, std::vector<std::string>{"notifications/cancelled"});
}

TEST_F(Sessions, TimeoutForgetsTheRequest) {
  auto r = run([&] { return Peer(client).request("block", std::nullopt, 100ms); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_timeout());
  // The limit is shown as an ISO 8601 duration in seconds: 100 ms becomes PT0.1S.
  EXPECT_EQ(r.error().display(), "request timeout after PT0.1S");
}

TEST_F(Sessions, AnAnswerCountsAsAwaitedUntilItArrivesOrIsGivenUp) {
  auto& awaited = rt::AwaitedAnswers::of(rt.executor());
  EXPECT_FALSE(awaited.any());
  // run() blocks its thread until the answer is there, so the request gets a thread of its own.
  // This one can then watch the request being awaited and send the token that ends it.
  auto held = std::async(std::launch::async, [&] { return run([&] { return Peer(client).request("hold", std::nullopt, 20s); }); });
  ASSERT_TRUE(eventually([&] { return awaited.any(); }));
  handler->release.send(1);
  EXPECT_TRUE(held.get().ok());
  // No polling here: by the time the caller has its answer, the answer must no longer count as
  // awaited. The same holds below after a timeout, although the server is still busy with "block".
  EXPECT_FALSE(awaited.any());

  auto timed_out = run([&] { return Peer(client).request("block", std::nullopt, 50ms); });
  ASSERT_FALSE(timed_out.ok());
  EXPECT_TRUE(timed_out.error().is_timeout());
  EXPECT_FALSE(awaited.any());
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
  // Each notify() is awaited before the next, so the sending order is fixed and the record must
  // read "n:0" to "n:49" without gaps or swaps.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handler->seen[i], "n:" + std::to_string(i));
}

// The peer's progress for a request, then its result: the result is handed over only
// after every notification before it has been handled, however slow the handler.
TEST(SessionOrder, AnAnswerComesAfterTheNotificationsSentBeforeIt) {
  // Sends its 20 notifications before it returns, so on the connection the answer comes behind all
  // of them.
  class Progressing : public Handler {
   public:
    awaitable<rt::Result<json, ErrorObject>> handle_request(const Request& r, Peer peer) override {
      for (int i = 0; i < 20; ++i) {
        json params = {{"i", i}};
        (void)co_await peer.notify("notifications/progress", std::move(params));
      }
      co_return r.params.value_or(json("done"));
    }
  };
  class SlowRecorder : public Handler {
   public:
    awaitable<void> handle_notification(const Notification& n, Peer) override {
      // Slow on purpose: the answer arrives while these are still being handled.
      asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
      co_await t.async_wait(asio::use_awaitable);
      std::lock_guard g(mutex);
      seen.push_back((*n.params)["i"].get<int>());
    }
    std::mutex mutex;
    std::vector<int> seen;
  };
  rt::Runtime rt{4};
  auto recorder = std::make_shared<SlowRecorder>();
  auto [a, b] = memory_connection_pair();
  auto client = Session::start(rt.executor(), std::move(a), recorder);
  auto server = Session::start(rt.executor(), std::move(b), std::make_shared<Progressing>());
  // The recorder is never cleared, so the expected count adds up over the rounds: 20, 40, 60.
  // Handling one round takes at least 20 times 2 ms, so an answer handed over on arrival would
  // find fewer.
  for (int round = 0; round < 3; ++round) {
    auto seen_at_answer = rt.block_on([&]() -> awaitable<std::size_t> {
      Peer peer(client);
      json params = {{"r", round}};
      auto answer = co_await peer.request("work", std::move(params));
      EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().display());
      // Counted inside the coroutine, straight after the answer, so that notifications handled
      // later cannot slip into the number.
      std::lock_guard g(recorder->mutex);
      co_return recorder->seen.size();
    }());
    EXPECT_EQ(seen_at_answer, 20u * (round + 1)) << "round " << round;
  }
  rt.block_on([](auto c, auto s) -> awaitable<void> {
    co_await c->close();
    co_await s->close();
  }(client, server));
}

// A result asked for as text reaches its waiter as the text it came in, also when it waits
// behind notifications still being handled; a second answer with the same id meanwhile
// changes nothing.
TEST(SessionText, AResultKeptAsTextIsTheFirstAnswersTextEvenBehindNotifications) {
  // Holds each notification for 50 ms, long enough for both answers to arrive while the first is
  // still queued behind it.
  class SlowNotifications : public Handler {
   public:
    awaitable<void> handle_notification(const Notification&, Peer) override {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  rt::Runtime rt{2};
  auto [a, b] = memory_connection_pair();
  auto client = Session::start(rt.executor(), std::move(a), std::make_shared<SlowNotifications>());
  // The far end is used as a bare connection, with no session on it, because the test has to write
  // two answers to one id.
  std::unique_ptr<Connection> peer_end = std::move(b);
  const std::string big(64 * 1024, 'x');
  // Covers both ways an answer can reach its waiter: directly, and after waiting for a
  // notification that came before it.
  for (const bool behind_notification : {false, true}) {
    auto got = rt.block_on([&]() -> awaitable<TextOutcome> {
      auto asked = [&]() -> awaitable<TextOutcome> { co_return co_await Peer(client).request_text("list", json::object()); };
      auto answer = [&]() -> awaitable<void> {
        auto request = co_await peer_end->read();
        EXPECT_TRUE(request && std::holds_alternative<Request>(*request));
        if (!request) co_return;
        // Copied out of the request, since the answers must carry the id that the client's session
        // chose.
        const RequestId id = std::get<Request>(*request).id;
        if (behind_notification) {
          Message busy = Notification{"notifications/message", json::object()};
          (void)co_await peer_end->write(busy);
        }
        Message first = Response{id, json{{"items", big}}};
        Message second = Response{id, json{{"items", "second"}}};
        (void)co_await peer_end->write(first);
        (void)co_await peer_end->write(second);
      };
      // Both halves have to run at once: the request waits for an answer that the other half
      // writes. `&&` waits for both, and as the second yields nothing, the result is the text
      // outcome alone.
      auto both = co_await (asked() && answer());
      co_return std::move(both);
    }());
    ASSERT_TRUE(got.ok()) << got.error().display();
    // Both answers have the same shape but different items, so the second one taking over would
    // show as a different text.
    EXPECT_EQ(got->text(), json({{"items", big}}).dump()) << "behind a notification: " << behind_notification;
  }
  rt.block_on([](auto c) -> awaitable<void> { co_await c->close(); }(client));
}

TEST_F(Sessions, EndOfTransportFailsPendingAndLaterRequests) {
  auto outcome = run([&]() -> awaitable<RequestOutcome> {
    auto id = co_await client->send_request("block", std::nullopt);
    auto ex = co_await asio::this_coro::executor;
    // Closes the far end while response() is waiting. That wait has no time limit, so the end of
    // the transport is what must finish it.
    auto closer = rt::spawn(ex, [this]() -> awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
      co_await t.async_wait(asio::use_awaitable);
      co_await server->close();
    });
    co_return co_await client->response(*id, std::nullopt);
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "Transport closed");
  // The waiter may be failed before the session has finished shutting down, so the test waits for
  // the end before it looks at is_closed().
  run([&]() -> awaitable<void> { co_await client->wait_closed(); });
  EXPECT_TRUE(client->is_closed());
  auto later = run([&] { return Peer(client).request("echo", std::nullopt); });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().display(), "Transport closed");
  // Closing the server's session must also tear down the handler task it was running; "block"
  // would otherwise go on for its full minute.
  EXPECT_TRUE(eventually([&] { return handler->block_ended == 1; }));
}

TEST_F(Sessions, ManyConcurrentRequestsFromManyThreads) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Every request carries its own pair of thread and index, so an answer handed to the wrong
  // caller compares unequal and is not counted. All 4 times 50 must match.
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

// ---- the writer ----

// A connection whose writes the test controls. Each write() or write_all() is recorded as
// the methods it carried; while `hold` is set, each one first waits for a token on the
// gate; a message named in `fail` fails with "boom" and one named in `bomb` throws. A
// request that goes out is answered with its method, unless it is named in `silent`.
// The params of every "notifications/cancelled" written and the ids given to abandon()
// are recorded too.
struct Wire {
  // Guards `writes`, `cancels` and `abandoned`. The sets `fail`, `bomb` and `silent` have no lock,
  // so they are to be filled before the session starts; `hold` is atomic because tests switch it
  // while the session runs.
  std::mutex mutex;
  // One inner vector for each call of write_all(), which is how a test tells one write of three
  // messages from three writes.
  std::vector<std::vector<std::string>> writes;
  std::vector<json> cancels;
  std::vector<std::string> abandoned;
  std::atomic<bool> hold{false};
  std::set<std::string> fail, bomb, silent;
  rt::Sender<int> gate;
  rt::Receiver<int> entered;  // a token each time a write starts
};

class ScriptedConnection : public Connection {
 public:
  // Puts the test's ends of the channels into the Wire, so `gate` and `entered` are usable only
  // once the connection has been built, which start() in the fixture does.
  explicit ScriptedConnection(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {
    auto [gate_tx, gate_rx] = rt::unbounded_channel<int>();
    auto [entered_tx, entered_rx] = rt::unbounded_channel<int>();
    auto [inbox_tx, inbox_rx] = rt::unbounded_channel<Message>();
    wire_->gate = std::move(gate_tx);
    wire_->entered = std::move(entered_rx);
    gate_ = std::move(gate_rx);
    entered_ = std::move(entered_tx);
    inbox_tx_ = std::move(inbox_tx);
    inbox_ = std::move(inbox_rx);
  }

  awaitable<std::optional<Message>> read() override { co_return co_await inbox_.recv(); }

  // Goes through write_all() as a batch of one, so single writes are held, recorded and failed by
  // the same rules. The index of the unsent message is dropped, as it can only be 0.
  awaitable<rt::Result<void, std::string>> write(const Message& m) override {
    std::vector<Message> one{m};
    auto written = co_await write_all(one);
    if (!written) co_return rt::err(written.error().error);
    co_return rt::Result<void, std::string>{};
  }

  // The order matters: the token on `entered` comes first, so a test knows that a write has begun
  // and its batch is fixed, and the batch is recorded after the gate, so `writes` stays empty
  // while the write is held. A batch that fails later is still recorded in full.
  awaitable<rt::Result<void, Unsent>> write_all(const std::vector<Message>& messages) override {
    entered_.send(0);
    if (wire_->hold) {
      auto token = co_await gate_.recv();
      if (!token) co_return rt::err(Unsent{0, "transport closed"});
    }
    std::vector<std::string> names;
    for (const auto& m : messages) names.push_back(name_of(m));
    {
      std::lock_guard lock(wire_->mutex);
      wire_->writes.push_back(names);
    }
    // Messages go out one by one, and the index in Unsent is that of the first that did not. For
    // x, bad, y the result is Unsent{1}: x has its answer already, bad and y have not gone out.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (wire_->bomb.count(names[i])) throw std::runtime_error("exploded");
      if (wire_->fail.count(names[i])) co_return rt::err(Unsent{i, "boom"});
      if (auto* n = std::get_if<Notification>(&messages[i]); n && n->method == "notifications/cancelled") {
        std::lock_guard lock(wire_->mutex);
        wire_->cancels.push_back(n->params.value_or(json()));
      }
      // The answer is in the inbox before write_all() returns, so the session may read it before
      // it learns that the write succeeded.
      if (auto* r = std::get_if<Request>(&messages[i]); r && !wire_->silent.count(r->method)) {
        Message answer = Response{r->id, json{{"method", r->method}}};
        inbox_tx_.send(std::move(answer));
      }
    }
    co_return rt::Result<void, Unsent>{};
  }

  // Ends the reading side and leaves the gate alone: a write that is being held stays held, and
  // the session has to give it up itself.
  awaitable<void> close() override {
    inbox_tx_.close();
    co_return;
  }

  void abandon(const RequestId& id) override {
    std::lock_guard lock(wire_->mutex);
    wire_->abandoned.push_back(id.text());
  }

 private:
  static std::string name_of(const Message& m) {
    if (auto* r = std::get_if<Request>(&m)) return r->method;
    if (auto* n = std::get_if<Notification>(&m)) return n->method;
    return "answer";
  }

  std::shared_ptr<Wire> wire_;
  rt::Receiver<int> gate_;
  rt::Sender<int> entered_;
  rt::Sender<Message> inbox_tx_;
  rt::Receiver<Message> inbox_;
};

// Gives up instead of hanging when a wait never ends; asserts nothing on time.
template <class T>
awaitable<T> within_limit(awaitable<T> task) {
  // The `||` yields a variant that tells which side finished first, and cancels the other. Index 1
  // is the timer, so a wait of 30 s turns into an exception instead of a hang.
  asio::steady_timer timer(co_await asio::this_coro::executor, 30s);
  auto r = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("gave up waiting: the test would have hung");
  if constexpr (!std::is_void_v<T>) co_return std::get<0>(std::move(r));
}

std::string shown(const RequestOutcome& r) { return r ? r->dump() : r.error().display(); }

class SessionWriter : public ::testing::Test {
 protected:
  template <class F>
  auto run(F f) {
    return rt.block_on(within_limit(f()));
  }
  // Not part of SetUp(), because a test first sets `hold`, `fail`, `bomb` or `silent` on the wire
  // and then starts the session.
  void start() { session = Session::start(rt.executor(), std::make_unique<ScriptedConnection>(wire), nullptr); }
  // Sends "first" and, while its write is held, queues `more` behind it; then lets both
  // writes go and collects every answer in order.
  awaitable<std::vector<std::string>> queue_behind_first(std::vector<std::string> more) {
    // Needs `hold` set and no old token left on `entered`; a leftover would end the wait below
    // before the write of "first" has begun, and the others might then join its batch.
    std::vector<RequestId> ids;
    auto first = co_await session->send_request("first", std::nullopt);
    ids.push_back(*first);
    (void)co_await wire->entered.recv();
    for (const auto& m : more) {
      auto id = co_await session->send_request(m, std::nullopt);
      ids.push_back(*id);
    }
    // Two tokens for two writes: "first", and everything queued behind it. If the writer split the
    // queue, a third write would find no token and within_limit() would give up.
    wire->gate.send(1);
    wire->gate.send(2);
    std::vector<std::string> got;
    for (auto& id : ids) {
      auto r = co_await session->response(id, std::nullopt);
      got.push_back(shown(r));
    }
    co_return got;
  }
  void TearDown() override {
    if (session) run([this]() -> awaitable<void> { co_await session->close(); });
  }
  std::vector<std::vector<std::string>> writes() {
    std::lock_guard lock(wire->mutex);
    return wire->writes;
  }

  rt::Runtime rt{4};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<Session> session;
};


TEST_F(SessionWriter, ARequestIsSentWithoutWaitingForItsWriteAndCancelStillFailsItAtOnce) {
  wire->hold = true;
  start();
  auto outcome = run([this]() -> awaitable<RequestOutcome> {
    auto id = co_await session->send_request("a", std::nullopt);
    EXPECT_TRUE(id.ok());
    (void)co_await wire->entered.recv();
    EXPECT_TRUE(writes().empty()) << "the write is still held";
    auto ex = co_await asio::this_coro::executor;
    // Runs as a task of its own so that this coroutine can wait for the response and then open the
    // gate, even if cancel() does not return before its notice is written.
    auto canceller = rt::spawn(ex, [this, id = *id]() -> awaitable<void> { co_await session->cancel(id, "stop"); });
    auto r = co_await session->response(*id, std::nullopt);
    EXPECT_TRUE(writes().empty()) << "the waiter failed before anything was written";
    wire->gate.send(1);
    wire->gate.send(2);
    (void)co_await canceller.join();
    co_return r;
  });
  EXPECT_EQ(shown(outcome), "task cancelled for reason stop");
  // "a" still goes out, since its write had begun before the cancellation; the notice follows in a
  // write of its own.
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"a"}, {"notifications/cancelled"}}));
}

TEST_F(SessionWriter, WhatQueuesBehindAWriteGoesOutInOneWriteInOrder) {
  wire->hold = true;
  start();
  auto answers = run([this] { return queue_behind_first({"a", "b", "c"}); });
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"method":"first"})", R"({"method":"a"})", R"({"method":"b"})",
                                               R"({"method":"c"})"}));
  EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"first"}, {"a", "b", "c"}}));
}

TEST_F(SessionWriter, AFailedWriteFailsWhatDidNotGoOutAndTheWriterGoesOn) {
  wire->fail = {"bad"};
  wire->bomb = {"bomb"};
  start();
  auto peer = Peer(session);
  EXPECT_EQ(shown(run([&] { return peer.request("bad", std::nullopt); })), "Transport send error: boom");
  // An exception thrown by the connection must reach the caller as an ordinary send error and must
  // not end the writer, which the later requests show.
  EXPECT_EQ(shown(run([&] { return peer.request("bomb", std::nullopt); })), "Transport send error: exploded");
  auto note = run([&] { return peer.notify("bad", std::nullopt); });
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error().display(), "Transport send error: boom");
  EXPECT_TRUE(run([&] { return peer.notify("fine", std::nullopt); }).ok());
  EXPECT_EQ(shown(run([&] { return peer.request("good", std::nullopt); })), R"({"method":"good"})");

  // In one write: what went before the failure is answered, the rest fails with it.
  while (wire->entered.try_recv()) {
  }
  // The tokens left by the five writes above have been drained, so the next one on `entered`
  // belongs to "first".
  wire->hold = true;
  auto batch = run([this] { return queue_behind_first({"x", "bad", "y"}); });
  EXPECT_EQ(batch, (std::vector<std::string>{R"({"method":"first"})", R"({"method":"x"})",
                                             "Transport send error: boom", "Transport send error: boom"}));
  // Writes from here on pass without a token; both tokens of the batch have been used up.
  wire->hold = false;
  EXPECT_EQ(shown(run([&] { return peer.request("after", std::nullopt); })), R"({"method":"after"})");
}

TEST_F(SessionWriter, CloseGivesUpAWriteThatNeverEnds) {
  wire->hold = true;
  start();
  auto outcome = run([this]() -> awaitable<RequestOutcome> {
    auto id = co_await session->send_request("stuck", std::nullopt);
    (void)co_await wire->entered.recv();
    auto ex = co_await asio::this_coro::executor;
    // Closing and waiting for the response have to overlap: no token is ever sent, so nothing but
    // the close can end this request.
    auto closer = rt::spawn(ex, [this]() -> awaitable<void> { co_await session->close(); });
    auto r = co_await session->response(*id, std::nullopt);
    (void)co_await closer.join();
    co_return r;
  });
  EXPECT_EQ(shown(outcome), "Transport closed");
  EXPECT_TRUE(session->is_closed());
  auto later = run([this] { return Peer(session).notify("late", std::nullopt); });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().display(), "Transport closed");
}

// Every way of giving up a request ends its exchange; the peer hears of it once, with
// the reason, except for "initialize"; an answered request leaves nothing to end.
TEST_F(SessionWriter, AGivenUpRequestIsEndedOnTheWireAndThePeerToldOnce) {
  // These requests never get an answer, so each stays pending until it is given up.
  wire->silent = {"slow", "initialize", "waited", "cancelled"};
  start();
  std::vector<std::string> ids;
  run([&]() -> awaitable<void> {
    auto slow = co_await session->send_request("slow", std::nullopt);
    // The order of `ids` is used below: 0 is "slow", 1 "initialize", 2 "cancelled", 3 "waited".
    ids.push_back(slow->text());
    auto timed_out = co_await session->response(*slow, 50ms);
    EXPECT_EQ(shown(timed_out), "request timeout after PT0.05S");

    auto init = co_await session->send_request("initialize", std::nullopt);
    ids.push_back(init->text());
    auto init_timed_out = co_await session->response(*init, 50ms);
    EXPECT_EQ(shown(init_timed_out), "request timeout after PT0.05S");

    auto cancelled = co_await session->send_request("cancelled", std::nullopt);
    ids.push_back(cancelled->text());
    // Cancelled before anyone waits for it: the outcome is kept, and the response() that follows
    // gets it instead of timing out.
    co_await session->cancel(*cancelled, "stop");
    auto after_cancel = co_await session->response(*cancelled, 50ms);
    EXPECT_EQ(shown(after_cancel), "task cancelled for reason stop");
    co_await session->cancel(*cancelled, "again");  // no longer pending: nothing more

    // A waiter whose task is aborted while it waits.
    auto waited = co_await session->send_request("waited", std::nullopt);
    ids.push_back(waited->text());
    auto ex = co_await asio::this_coro::executor;
    auto started = rt::unbounded_channel<int>();
    // The token shows that the body is running, so the abort reaches a task that has started and
    // not one still waiting for its first turn.
    auto wait = [this, id = *waited, tx = started.first]() -> awaitable<void> {
      tx.send(1);
      (void)co_await session->response(id, std::nullopt);
      ADD_FAILURE() << "the aborted wait returned";
    };
    auto waiter = rt::spawn(ex, std::move(wait));
    (void)co_await started.second.recv();
    waiter.abort();
    (void)co_await waiter.join();

    // Its id is left out of `ids` on purpose: if an answered request were abandoned as well, the
    // comparison below would find one entry too many.
    auto answered = co_await session->send_request("answered", std::nullopt);
    auto answer = co_await session->response(*answered, 5s);
    EXPECT_EQ(shown(answer), R"({"method":"answered"})");
  });
  std::lock_guard lock(wire->mutex);
  EXPECT_EQ(wire->abandoned, ids);
  // Index 1 is skipped because giving up "initialize" sends no notice. An aborted waiter has no
  // reason to give, so its notice holds the id alone.
  const json slow = json::parse(ids[0]), cancelled = json::parse(ids[2]), waited = json::parse(ids[3]);
  EXPECT_EQ(wire->cancels, (std::vector<json>{{{"requestId", slow}, {"reason", "request timeout after PT0.05S"}},
                                              {{"requestId", cancelled}, {"reason", "stop"}},
                                              {{"requestId", waited}}}));
}

// Ids must be unique among the requests in flight: a second request under a running id
// is refused, and the running one keeps its answer and its cancellation.
TEST(SessionIncoming, ADuplicateIdIsRefusedAndTheRunningRequestKeepsIt) {
  rt::Runtime rt{4};
  auto handler = std::make_shared<TestServer>();
  auto [a, b] = memory_connection_pair();
  // The client side is a bare connection, because a session chooses its own ids and could not send
  // the same one twice.
  std::shared_ptr<Connection> client(std::move(a));
  auto server = Session::start(rt.executor(), std::move(b), handler);
  auto describe = [](const std::optional<Message>& m) -> std::string {
    if (!m) return "nothing";
    if (auto* r = std::get_if<Response>(&*m)) return "answer " + r->id.text() + ": " + r->result.dump();
    if (auto* e = std::get_if<ErrorResponse>(&*m)) return "error " + (e->id ? e->id->text() : "-") + ": " + e->error.display();
    return "other";
  };
  auto seen = rt.block_on(within_limit([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> got;
    // Waiting for the handler's mark before the twin is sent makes sure that the first request is
    // really running by then.
    auto mark = [&]() -> awaitable<void> {
      auto m = co_await handler->marks.recv();
      got.push_back(m.value_or("no mark"));
    };
    auto next = [&]() -> awaitable<void> {
      auto m = co_await client->read();
      got.push_back(describe(m));
    };
    Message held = Request{RequestId(7), "hold", std::nullopt};
    (void)co_await client->write(held);
    co_await mark();
    Message twin = Request{RequestId(7), "echo", json{{"twin", true}}};
    (void)co_await client->write(twin);
    // The hold has not been released yet, so whatever is read here can only be about the twin; the
    // released answer is read after the token.
    co_await next();
    handler->release.send(1);
    co_await next();

    Message blocked = Request{RequestId(8), "block", std::nullopt};
    (void)co_await client->write(blocked);
    co_await mark();
    Message twin8 = Request{RequestId(8), "echo", std::nullopt};
    (void)co_await client->write(twin8);
    co_await next();
    // Shows that the refused twin did not take the running request's entry with it: the
    // cancellation for id 8 must still find the task. "block" lasts 60 s and within_limit() gives
    // up after 30, so its end mark can only come from being aborted.
    json params = {{"requestId", 8}};
    Message cancel = Notification{"notifications/cancelled", std::move(params)};
    (void)co_await client->write(cancel);
    co_await mark();
    co_return got;
  }()));
  const std::string refused = "-32600: Invalid Request: a request with this id is still running";
  EXPECT_EQ(seen, (std::vector<std::string>{"hold started", "error 7: " + refused, R"(answer 7: "released")",
                                            "block started", "error 8: " + refused, "block ended"}));
  rt.block_on(server->close());
}

// A request that times out over a real pipe: the server reads exactly one cancellation
// for it, with the limit as the reason, before what was sent next.
TEST(SessionOverStdio, ATimedOutRequestIsCancelledOnce) {
  rt::Runtime rt{4};
  testing_support::TempDir dir;
  const auto log = dir / "requests.log";
  ProcessSpec launch{testing_support::node_binary(),
                     {testing_support::fixture_script("catalog.mjs")},
                     {{"FIXTURE_CATALOG", R"({"tools/call": "hang"})"}, {"FIXTURE_REQUEST_LOG", log.string()}}};
  auto transport = StdioTransport::start(rt.executor(), launch);
  ASSERT_TRUE(transport.ok()) << transport.error().message;
  std::unique_ptr<Connection> connection = std::move(*transport);
  auto service = rt.block_on(serve_client(rt.executor(), std::move(connection), nullptr, json::object()));
  ASSERT_TRUE(service.ok()) << service.error();
  auto session = service->peer().session();
  auto id = rt.block_on(session->send_request("tools/call", json{{"name", "wait"}}));
  ASSERT_TRUE(id.ok());
  auto timed_out = rt.block_on(session->response(*id, 200ms));
  EXPECT_EQ(shown(timed_out), "request timeout after PT0.2S");
  // The fixture logs each line before it answers: once the ping is answered, the log
  // holds everything written before it.
  ASSERT_TRUE(rt.block_on(service->peer().ping(10s)).ok());
  // Collects every cancellation in the log, so a second one for the same request would show as an
  // extra entry.
  std::vector<json> cancels;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line);
    if (entry["method"] == "notifications/cancelled") cancels.push_back(entry["params"]);
  }
  EXPECT_EQ(cancels, (std::vector<json>{{{"requestId", id->to_json()}, {"reason", "request timeout after PT0.2S"}}}));
  rt.block_on(service->cancel());
}

// cat sends each message back: the session answers its own requests (the default handler
// refuses them by name) and gets those answers as the responses to them. Callers on
// several strands, one of them the connection's own, share the one connection.
TEST(SessionOverStdio, RequestsFromManyStrandsGetTheirOwnAnswersThroughCat) {
  rt::Runtime rt{4};
  auto transport = StdioTransport::start(rt.executor(), ProcessSpec{"cat", {}, {}});
  ASSERT_TRUE(transport.ok()) << transport.error().message;
  // Kept for the check of the exit status at the end. The session takes over the connection, so
  // this pointer is good only as long as `session` is held.
  StdioTransport* t = transport->get();
  std::unique_ptr<Connection> connection = std::move(*transport);
  // Has to be taken before the connection is moved into the session.
  auto strand = connection->strand();
  ASSERT_TRUE(strand);
  auto session = Session::start(rt.executor(), std::move(connection), nullptr);

  constexpr int kTasks = 5, kEach = 40;
  std::atomic<int> good{0};
  // Each request makes two trips through cat: it comes back as an incoming request, is refused,
  // and the refusal comes back as its answer. The refusal names the method, and each method is
  // unique, such as "m2-17", so an answer meant for another caller is not counted.
  auto calls = [](std::shared_ptr<Session> s, int task, std::atomic<int>& good) -> awaitable<void> {
    for (int i = 0; i < kEach; ++i) {
      std::string method = "m" + std::to_string(task) + "-" + std::to_string(i);
      auto r = co_await Peer(s).request(method, std::nullopt, 10s);
      if (!r.ok() && r.error().display() == "Mcp error: -32601: " + method) ++good;
    }
  };
  std::vector<rt::AbortHandle> tasks;
  for (int k = 0; k < kTasks; ++k) {
    auto body = [session, k, &good, calls] { return calls(session, k, good); };
    // Task 0 runs on the strand the connection itself uses, where a caller that blocked it would
    // stall reading and writing too; the others are spawned on the runtime's executor.
    tasks.push_back(k == 0 ? rt::spawn_on(*strand, body) : rt::spawn(rt.executor(), body));
  }
  for (auto& task : tasks) {
    ASSERT_TRUE(task.wait_for(30s));
    // The outcome holds an exception if the task ended with one, so null means that it ran to its
    // end.
    EXPECT_EQ(task.outcome(), nullptr);
  }
  EXPECT_EQ(good, kTasks * kEach);
  rt.block_on([](std::shared_ptr<Session> s) -> awaitable<void> { co_await s->close(); }(session));
  ASSERT_TRUE(t->child().exit_status());
  EXPECT_EQ(t->child().exit_status()->describe(), "exited with code 0");  // cat saw EOF
}

// The server side of a handshake, scripted message by message.
class Handshake : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
};

// Has no lock: `methods` is read only after the service has been cancelled and block_on has
// returned.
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
      // A reference into `init`, which stays in this frame; the id is needed again for the answer
      // after several suspensions.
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
      // std::get throws if the message is not a notification, so an answer to the early ping would
      // end the script here.
      server_saw.push_back(std::get<Notification>(*next).method);
      co_await server->close();
    });
    json init = {{"protocolVersion", "2025-11-25"}};
    auto svc = co_await serve_client(ex, std::move(a), handler, std::move(init));
    // The script writes to `server_saw` by reference, so it has to be finished before the vector
    // is read or goes out of scope.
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
  // The list change was sent before the handshake was complete and is not passed on; the log
  // message sent just before it is.
  EXPECT_EQ(handler->methods, std::vector<std::string>{"notifications/message"});
}

TEST_F(Handshake, Failures) {
  // One way for the server to spoil the handshake: `server` gets its end of the connection and the
  // initialize request already read, and `error` is the exact text serve_client() must return.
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
      // Joined in every case, also when the handshake fails, because the script refers to `c` and
      // to the case's own function.
      co_await script.join();
      co_return svc ? std::string("ok") : svc.error();
    }());
    EXPECT_EQ(r, c.error) << c.name;
  }
}

}  // namespace
