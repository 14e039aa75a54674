/*
 * Drives a server session over an in-memory connection pair: a test writes messages at the client
 * end and reads what the served end sends back. The handler behind the session echoes the params,
 * meta and id it was given, so an answer shows what reached it, and a channel of marks reports
 * steps that do not show on the wire. The fixture serves one session per test and closes it
 * afterwards; tests that need several handshakes make their own pairs. Waits for messages and
 * marks go through within_limit, so a missing one fails the test instead of blocking it.
 */
#include "mcpkit/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "mcpkit/kept_initialize.hpp"
#include "mcpkit/memory_transport.hpp"
#include "rt/spawn.hpp"
#include "rt/runtime.hpp"
#include "io_run.hpp"

namespace {

using namespace mcpkit;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit_testing::within_limit;

// Answers every typed operation with what reached it; "tools/call" of "wait" waits for the
// request's cancellation signal, reports it, then for `release` before it answers.
class Recorder : public ServerHandler {
 public:
  // Two channels in opposite directions: marks tells the test what the handler has done, and
  // release lets the test decide when a waiting call may go on. The public ends belong to the
  // test, the private ones to the handler.
  Recorder() {
    auto [m_tx, m_rx] = rt::unbounded_channel<std::string>();
    marks_ = std::move(m_tx);
    marks = std::move(m_rx);
    auto [r_tx, r_rx] = rt::unbounded_channel<int>();
    release = std::move(r_tx);
    released_ = std::move(r_rx);
  }
  awaitable<json> initialize(json params, RequestContext context) override {
    ++initialized;
    // Read back through the peer while the operation runs, so the answer shows whether the session
    // had stored the client's params before calling the handler; null would mean it had not.
    json kept = context.peer.client_params().value_or(json(nullptr));
    // The version is fixed here, yet a client asking for a supported older one is expected to get
    // that one back, so the session, not this handler, has the last word on it.
    co_return json{{"given", params}, {"kept", kept}, {"protocolVersion", "2025-11-25"}};
  }
  awaitable<Answer> list_tools(json p, RequestContext c) override { return seen("list_tools", p, c); }
  awaitable<Answer> list_prompts(json p, RequestContext c) override { return seen("list_prompts", p, c); }
  awaitable<Answer> list_resources(json p, RequestContext c) override { return seen("list_resources", p, c); }
  awaitable<Answer> list_resource_templates(json p, RequestContext c) override {
    return seen("list_resource_templates", p, c);
  }
  awaitable<Answer> get_prompt(json p, RequestContext c) override { return seen("get_prompt", p, c); }
  awaitable<Answer> read_resource(json p, RequestContext c) override { return seen("read_resource", p, c); }
  awaitable<Answer> subscribe(json p, RequestContext c) override { return seen("subscribe", p, c); }
  awaitable<Answer> unsubscribe(json p, RequestContext c) override { return seen("unsubscribe", p, c); }
  awaitable<Answer> complete(json p, RequestContext c) override { return seen("complete", p, c); }
  awaitable<Answer> set_level(json p, RequestContext c) override { return seen("set_level", p, c); }
  awaitable<Answer> call_tool(json p, RequestContext c) override {
    if (p.value("name", "") != "wait") {
      auto answer = co_await seen("call_tool", p, c);
      co_return answer;
    }
    marks_.send("waiting");
    // The operation does not end at the signal. It runs on and produces an answer, which is what
    // lets a test check that the late answer of a cancelled call is not sent.
    co_await c.cancelled.cancelled();
    marks_.send("cancel seen");
    (void)co_await released_.recv();
    marks_.send("ran on");
    co_return json{{"late", true}};
  }
  awaitable<void> on_notification(Notification n, ServerPeer) override {
    marks_.send("notification " + n.method);
    co_return;
  }

  rt::Receiver<std::string> marks;
  rt::Sender<int> release;
  // Counted while the runtime runs the handler and read from the test's own thread, hence atomic.
  std::atomic<int> initialized{0};

 private:
  // Takes its arguments by value because most callers return the awaitable without awaiting it:
  // their own parameters are gone by the time the body runs, and references to them would dangle.
  // Being static, it does not depend on the handler either.
  static awaitable<Answer> seen(std::string op, json params, RequestContext c) {
    json meta = c.meta.value_or(json(nullptr));
    co_return json{{"op", op}, {"params", params}, {"meta", meta}, {"id", c.id.to_json()}};
  }
  rt::Sender<std::string> marks_;
  rt::Receiver<int> released_;
};

struct Role : ::testing::Test {
  // The test keeps the first end of the pair and the server gets the second. No handshake is made
  // here; the session answers other requests without one, and tests about initialize send it
  // themselves.
  void SetUp() override {
    auto [a, b] = memory_connection_pair();
    client = std::move(a);
    peer = serve_server(rt.executor(), std::move(b), handler);
  }
  // Runs before any member is destroyed, so the session is closed while the runtime can still
  // carry out the work.
  void TearDown() override { rt.block_on(peer.session()->close()); }

  // Sends one message and reads the next that comes back.
  std::optional<Message> exchange(Message m) {
    // The lambda captures by reference and is itself a temporary. Both are fine only because
    // block_on does not return before the coroutine has ended, within the same full expression.
    return rt.block_on(within_limit([&]() -> awaitable<std::optional<Message>> {
      (void)co_await client->write(m);
      // Takes whatever message comes next without matching ids, so an unexpected answer surfaces
      // here in place of the awaited one. The cancellation test relies on this.
      auto back = co_await client->read();
      co_return back;
    }()));
  }
  std::string next_mark() {
    return rt.block_on(within_limit([&]() -> awaitable<std::string> {
      auto m = co_await handler->marks.recv();
      // A channel that has ended gives "no mark", which equals none of the expected marks and so
      // fails the comparison.
      co_return m.value_or("no mark");
    }()));
  }

  // Declared first and therefore destroyed last: the peer, the client end and the handler go while
  // the runtime still exists.
  rt::Runtime rt{4};
  std::shared_ptr<Recorder> handler = std::make_shared<Recorder>();
  std::unique_ptr<Connection> client;
  ServerPeer peer;
};

// Flattens a reply into one string so that answers and refusals can share a column of a table: a
// -32601 error for id 5 reads "error 5 -32601: tasks/get". An error without an id shows "-" in its
// place.
std::string describe(const std::optional<Message>& m) {
  if (!m) return "nothing";
  if (auto* r = std::get_if<Response>(&*m)) return "answer " + r->id.text() + " " + r->result.dump();
  if (auto* e = std::get_if<ErrorResponse>(&*m)) return "error " + (e->id ? e->id->text() : "-") + " " + e->error.display();
  return "other";
}

TEST_F(Role, EachRequestKindReachesItsOperationOrItsRefusal) {
  const json meta = {{"progressToken", "t1"}};
  const json with_meta = {{"uri", "file:///a"}, {"_meta", meta}};
  const json prompt = {{"name", "p"}, {"_meta", meta}};
  const json completion = {{"ref", {{"type", "ref/prompt"}, {"name", "p"}}},
                           {"argument", {{"name", "a"}, {"value", "v"}}},
                           {"_meta", meta}};
  // Builds the object Recorder echoes. The id is fixed at 5 because the loop below sends each
  // request with that id, and dumping the same json type gives the same key order.
  auto reached = [](std::string op, json params, json m) {
    return json{{"op", op}, {"params", params}, {"meta", m}, {"id", 5}}.dump();
  };
  struct Case {
    std::string method;
    std::optional<json> params;
    std::string expected;
  };
  // Absent params reach an operation as an empty object, and _meta is handed over separately while
  // also staying in the params. An array is refused before the operation runs. The last row pairs
  // an unknown method with an array and still gets -32601, so an unknown method is reported ahead
  // of the shape of its params.
  const std::vector<Case> cases{
      {"ping", std::nullopt, "answer 5 {}"},
      {"tools/list", std::nullopt, "answer 5 " + reached("list_tools", json::object(), nullptr)},
      {"prompts/list", json{{"cursor", "c"}}, "answer 5 " + reached("list_prompts", json{{"cursor", "c"}}, nullptr)},
      {"resources/list", with_meta, "answer 5 " + reached("list_resources", with_meta, meta)},
      {"resources/templates/list", json::object(), "answer 5 " + reached("list_resource_templates", json::object(), nullptr)},
      {"tools/call", json{{"name", "x"}}, "answer 5 " + reached("call_tool", json{{"name", "x"}}, nullptr)},
      {"prompts/get", prompt, "answer 5 " + reached("get_prompt", prompt, meta)},
      {"resources/read", with_meta, "answer 5 " + reached("read_resource", with_meta, meta)},
      {"resources/subscribe", with_meta, "answer 5 " + reached("subscribe", with_meta, meta)},
      {"resources/unsubscribe", with_meta, "answer 5 " + reached("unsubscribe", with_meta, meta)},
      {"completion/complete", completion, "answer 5 " + reached("complete", completion, meta)},
      {"logging/setLevel", json{{"level", "info"}}, "answer 5 " + reached("set_level", json{{"level", "info"}}, nullptr)},
      {"tools/list", json::array({1}), "error 5 -32602: Invalid params: expected an object"},
      {"tools/call", json::array({"x"}), "error 5 -32602: Invalid params: expected an object"},
      {"initialize", json::array({3}), "error 5 -32602: Invalid params: expected an object"},
      {"tools/call", json{{"name", "x"}, {"task", {{"ttl", 1000}}}}, "error 5 -32603: Task processing not implemented"},
      {"tasks/get", json{{"taskId", "t"}}, "error 5 -32601: tasks/get"},
      {"tasks/list", std::nullopt, "error 5 -32601: tasks/list"},
      {"sampling/createMessage", json::object(), "error 5 -32601: sampling/createMessage"},
      {"no/such", json::array(), "error 5 -32601: no/such"},
  };
  for (const auto& c : cases) {
    Message request = Request{RequestId(5), c.method, c.params};
    EXPECT_EQ(describe(exchange(request)), c.expected) << c.method;
  }
}

TEST_F(Role, ASecondInitializeIsRefusedAndChangesNothing) {
  const json first = {{"protocolVersion", "2025-11-25"},
                      {"clientInfo", {{"name", "first"}, {"version", "1"}}},
                      {"capabilities", {{"roots", json::object()}}}};
  const json second = {{"protocolVersion", "2025-11-25"},
                       {"clientInfo", {{"name", "second"}, {"version", "1"}}},
                       {"capabilities", json::object()}};
  // "given" and "kept" are equal here because a handshake this small passes the session's bounding
  // unchanged.
  const json answer1 = {{"given", first}, {"kept", first}, {"protocolVersion", "2025-11-25"}};
  Message init1 = Request{RequestId(1), "initialize", first};
  EXPECT_EQ(describe(exchange(init1)), "answer 1 " + answer1.dump());
  for (int id = 2; id < 5; ++id) {
    Message again = Request{RequestId(id), "initialize", second};
    EXPECT_EQ(describe(exchange(again)),
              "error " + std::to_string(id) + " -32600: Invalid Request: this session is already initialized");
  }
  // The error texts alone would not show that the handler was left out of the repeated handshakes;
  // the count does.
  EXPECT_EQ(handler->initialized.load(), 1);
  EXPECT_EQ(peer.client_params(), first);
  // Setting the params directly is refused as well, so the first handshake's params stay for the
  // life of the session.
  EXPECT_FALSE(peer.set_client_params(second));
}

// One session per case: a session has one handshake.
TEST(RoleHandshake, TheAnswerCarriesTheClientsVersionWhenSupportedElseTheNewest) {
  rt::Runtime rt{2};
  // Each pair is the version asked for and the one answered. An older, an invented and an empty
  // version all get 2025-11-25, the newest, instead of an error.
  const std::pair<std::string, std::string> cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2025-11-25"}, {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    auto [a, b] = memory_connection_pair();
    std::unique_ptr<Connection> client = std::move(a);
    auto peer = serve_server(rt.executor(), std::move(b), std::make_shared<Recorder>());
    json params = {{"protocolVersion", asked}, {"clientInfo", {{"name", "c"}, {"version", "1"}}},
                   {"capabilities", json::object()}};
    Message init = Request{RequestId(1), "initialize", params};
    auto back = rt.block_on(within_limit([&]() -> awaitable<std::optional<Message>> {
      (void)co_await client->write(init);
      auto m = co_await client->read();
      co_return m;
    }()));
    // Stops here on a refusal or a closed connection, since std::get below would throw for
    // anything but a Response.
    ASSERT_TRUE(back && std::holds_alternative<Response>(*back)) << asked << " " << describe(back);
    EXPECT_EQ(std::get<Response>(*back).result["protocolVersion"], answered) << asked;
    rt.block_on(peer.session()->close());
  }
}

TEST(KeptInitialize, WhatASessionKeepsOfAPaddedHandshakeIsBounded) {
  const std::string pad(256 * 1024, 'x');
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "\xC3\xA9";  // 4,000 bytes of "é"
  json many = json::object();
  for (int i = 0; i < 2000; ++i) many["k" + std::to_string(i)] = json::object();
  struct Case {
    const char* what;
    json capabilities;
    json kept;  // the capabilities kept; null: not compared
  };
  const json plain = {{"sampling", {{"tools", json::object()}}}, {"roots", {{"listChanged", true}}}};
  // An overlong string is emptied but its key stays, so what the client declared can still be
  // seen: "x" with 256 KiB of padding becomes "x" with "". A key that is itself too long cannot be
  // shortened that way and is dropped with its value.
  const Case cases[] = {
      {"ordinary capabilities are kept whole", plain, plain},
      {"padding leaves the skeleton",
       {{"sampling", {{"tools", json::object()}, {"pad", pad}}}, {"roots", {{"listChanged", true}}}, {"x", pad}},
       {{"roots", {{"listChanged", true}}}, {"sampling", {{"pad", ""}, {"tools", json::object()}}}, {"x", ""}}},
      {"a key of 64 KiB is left out",
       {{std::string(64 * 1024, 'k'), true}, {"elicitation", {{"form", json::object()}}}},
       {{"elicitation", {{"form", json::object()}}}}},
      {"two thousand members keep 64", many, nullptr},
  };
  for (const auto& c : cases) {
    json params = {{"protocolVersion", "2025-11-25"},
                   {"clientInfo", {{"name", accented}, {"version", pad}, {"icons", json::array({pad})}}},
                   {"capabilities", c.capabilities},
                   {"_meta", {{"pad", pad}}}};
    json kept = kept_initialize(params);
    // A null marks the row in which the surviving members are not compared one by one; for that
    // row the limits below are the check.
    if (!c.kept.is_null()) {
      EXPECT_EQ(kept["capabilities"], c.kept) << c.what;
    }
    EXPECT_LE(kept["capabilities"].size(), kSkeletonNodes) << c.what;
    // The padding in the version, the icons and _meta alone comes to 768 KiB, so this holds only
    // if each of them is cut or dropped.
    EXPECT_LT(kept.dump().size(), 8192u) << c.what;
    EXPECT_FALSE(kept.contains("_meta")) << c.what;
    EXPECT_FALSE(kept["clientInfo"].contains("icons")) << c.what;
    const std::string name = kept["clientInfo"]["name"];
    // The expected name is 252 bytes, or 126 whole "é", and 3 bytes of ellipsis: 255 in all. One
    // more "é" would make it 257.
    EXPECT_LE(name.size(), kKeptTextBytes) << c.what;
    // Cut between two "é", and marked.
    EXPECT_EQ(name, accented.substr(0, 252) + "\xE2\x80\xA6") << c.what;
  }
}

TEST_F(Role, TheKeptHandshakeIsTheBoundedOne) {
  const std::string pad(4 * 1024 * 1024, 'x');
  json params = {{"protocolVersion", "2025-06-18"},
                 {"clientInfo", {{"name", "padded"}, {"version", "1"}}},
                 {"capabilities", {{"sampling", json::object()}, {"experimental", {{"pad", pad}}}}}};
  Message init = Request{RequestId(1), "initialize", params};
  auto back = exchange(init);
  ASSERT_TRUE(back && std::holds_alternative<Response>(*back)) << describe(back);
  const json& result = std::get<Response>(*back).result;
  // "given" is what the operation received as its params. Its being equal to "kept" shows that the
  // bounding comes before the handler is called, so the 4 MiB of padding do not reach it.
  EXPECT_EQ(result["given"], result["kept"]);
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  auto kept = peer.client_params();
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["capabilities"], (json{{"sampling", json::object()}, {"experimental", {{"pad", ""}}}}));
  EXPECT_LT(kept->dump().size(), 8192u);
}

TEST_F(Role, ACancelRaisesTheSignalTheOperationRunsOnAndNoAnswerIsSent) {
  // Only writes. The call gives no answer while it waits, so exchange, which also reads, would sit
  // here until the time limit.
  rt.block_on(within_limit([&]() -> awaitable<void> {
    Message call = Request{RequestId("c1"), "tools/call", json{{"name", "wait"}}};
    (void)co_await client->write(call);
    co_return;
  }()));
  // Makes sure the operation is already running, so that the cancel meets a call in progress.
  EXPECT_EQ(next_mark(), "waiting");
  // Names the call by the same string id it was sent with. The second notice shows that other
  // notices still get through to the handler.
  Message cancel = Notification{"notifications/cancelled", json{{"requestId", "c1"}, {"reason", "user"}}};
  Message other = Notification{"notifications/initialized", std::nullopt};
  rt.block_on(within_limit([&]() -> awaitable<void> {
    (void)co_await client->write(cancel);
    (void)co_await client->write(other);
  }()));
  // The signal is raised before the next notice is read, but the waiting operation resumes
  // on another thread, so the two marks may come in either order. The cancel notice itself
  // is the role's: the handler sees only the other one.
  std::multiset<std::string> marks{next_mark(), next_mark()};
  EXPECT_EQ(marks, (std::multiset<std::string>{"cancel seen", "notification notifications/initialized"}));
  // Lets the cancelled operation go on to its answer. Without this it would produce none, and the
  // pings below would prove nothing.
  handler->release.send(1);
  EXPECT_EQ(next_mark(), "ran on");
  // What comes next on the wire are the pings' answers: the cancelled call got none.
  EXPECT_EQ(describe(exchange(Request{RequestId(9), "ping", std::nullopt})), "answer 9 {}");
  // The operation reports "ran on" before it returns its answer, so a late answer could still
  // arrive behind the first ping's; the second ping would then read it.
  EXPECT_EQ(describe(exchange(Request{RequestId(10), "ping", std::nullopt})), "answer 10 {}");
  EXPECT_FALSE(peer.is_closed());
}

TEST_F(Role, TheClosedPeerIsReported) {
  EXPECT_FALSE(peer.is_closed());
  rt.block_on(within_limit([&]() -> awaitable<void> { co_await client->close(); }()));
  // The close made at the client end reaches the server side asynchronously, so the state is
  // looked at only after this wait.
  rt.block_on(within_limit(peer.wait_closed()));
  EXPECT_TRUE(peer.is_closed());
  // A request made after the close has to end with an error instead of waiting for a reply that
  // cannot come.
  auto sent = rt.block_on(within_limit(peer.request("roots/list", std::nullopt)));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().display(), "Transport closed");
}

}  // namespace

namespace {

// A sampling request asking for tools reaches only a client that declared sampling tools.
TEST_F(Role, SamplingWithToolsIsRefusedForAClientWithoutSamplingTools) {
  struct Row {
    json sampling;  // the client's "sampling" capability
    json params;
    bool sent;
  };
  const json tools = {{"messages", json::array()}, {"maxTokens", 1}, {"tools", json::array({{{"name", "t"}}})}};
  const json choice = {{"messages", json::array()}, {"maxTokens", 1}, {"toolChoice", {{"mode", "auto"}}}};
  const json plain = {{"messages", json::array()}, {"maxTokens", 1}};
  // Either of "tools" and "toolChoice" is enough to need the extra capability. A plain request
  // needs only "sampling", and the last row shows that tools pass once the client has declared
  // them.
  const Row rows[] = {
      {json::object(), tools, false},
      {json::object(), choice, false},
      {json::object(), plain, true},
      {json{{"tools", json::object()}}, tools, true},
  };
  for (const auto& row : rows) {
    // A session's capabilities are settled by its one handshake, so each row gets a session of its
    // own, sharing only the fixture's handler and runtime.
    auto [a, b] = memory_connection_pair();
    auto server = serve_server(rt.executor(), std::move(b), handler);
    json init = {{"protocolVersion", "2025-11-25"},
                 {"clientInfo", {{"name", "c"}, {"version", "1"}}},
                 {"capabilities", {{"sampling", row.sampling}}}};
    // Reading the reply has two uses: the capabilities are known to the server before it is asked
    // to sample, and the next message on the connection is the server's own request.
    rt.block_on(within_limit([&]() -> awaitable<void> {
      Message m = Request{RequestId(1), "initialize", init};
      (void)co_await a->write(m);
      (void)co_await a->read();
    }()));
    auto outcome = rt.block_on(within_limit([&]() -> awaitable<std::pair<bool, std::optional<RequestOutcome>>> {
      auto executor = co_await asio::this_coro::executor;
      // Shared by this coroutine and the spawned task, so the slot stays valid whichever of them
      // ends first.
      auto asked = std::make_shared<std::optional<RequestOutcome>>();
      // Runs as a task of its own because a request that is sent waits for the client's reply, and
      // this coroutine is the one that has to read it on the client end.
      auto task = rt::spawn(executor, [server, asked, params = row.params]() -> awaitable<void> {
        *asked = co_await server.create_message(params);
      });
      // A refused request finishes by itself and can be joined. One that was sent would wait for a
      // reply the test never gives, so its task is aborted after the request has been seen.
      if (!row.sent) {
        (void)co_await task.join();
        co_return std::pair{false, std::move(*asked)};
      }
      auto got = co_await a->read();
      bool request = got && std::holds_alternative<Request>(*got) &&
                     std::get<Request>(*got).method == "sampling/createMessage";
      task.abort();
      co_return std::pair{request, std::optional<RequestOutcome>()};
    }()));
    EXPECT_EQ(outcome.first, row.sent) << row.params.dump();
    if (!row.sent) {
      // Two levels are checked: the optional is filled only if the task stored an outcome, and
      // that outcome has to be a failure before error() is read.
      ASSERT_TRUE(outcome.second && !*outcome.second) << row.params.dump();
      const ErrorObject* e = outcome.second->error().rpc();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, -32602);
      EXPECT_EQ(e->message, "tools or toolChoice provided but client does not support sampling tools capability");
    }
    rt.block_on(server.session()->close());
  }
}

// Parameters of the wrong shape never reach an operation.
TEST_F(Role, ParametersOfTheWrongShapeAreRefusedWithTheirReason) {
  // Each row breaks one rule. Among the less obvious ones, prompt arguments must have strings as
  // values, so the number 1 is refused, a progress token may not be a fraction, and initialize
  // fails here for want of clientInfo.
  const std::pair<std::string, json> rows[] = {
      {"tools/call", json::object()},
      {"tools/call", json{{"name", 1}}},
      {"tools/call", json{{"name", "x"}, {"arguments", json::array()}}},
      {"prompts/get", json{{"name", "p"}, {"arguments", {{"a", 1}}}}},
      {"resources/read", json{{"uri", nullptr}}},
      {"resources/subscribe", json::object()},
      {"logging/setLevel", json{{"level", "verbose"}}},
      {"completion/complete", json{{"ref", {{"type", "ref/tool"}}}, {"argument", {{"name", "a"}, {"value", "v"}}}}},
      {"completion/complete", json{{"ref", {{"type", "ref/prompt"}, {"name", "p"}}}, {"argument", {{"name", "a"}}}}},
      {"tools/list", json{{"cursor", 3}}},
      {"tools/list", json{{"_meta", "m"}}},
      {"tools/list", json{{"_meta", {{"progressToken", 1.5}}}}},
      {"initialize", json{{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}},
  };
  for (const auto& [method, params] : rows) {
    Message request = Request{RequestId(7), method, params};
    auto got = describe(exchange(request));
    // The reasons differ from row to row, so only their common beginning is compared here; one
    // reason is checked in full after the loop.
    EXPECT_TRUE(got.starts_with("error 7 -32602: Invalid params: ")) << method << params.dump() << " " << got;
  }
  EXPECT_EQ(describe(exchange(Request{RequestId(8), "tools/call", json::object()})),
            "error 8 -32602: Invalid params: \"name\" is required");
}

}  // namespace
