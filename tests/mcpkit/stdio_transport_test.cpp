/*
 * Runs StdioTransport against real child processes (cat, sh, node, sleep) and checks which
 * messages cross the pipes, what ends a read or write, and how the child exited. Failures come
 * back as values: read() gives an empty optional, and write(), write_all() and start() give an
 * error result. run() drives one coroutine to its result, so a test's steps are sequential unless
 * it joins two coroutines with && or || or spawns one beside another. The io_context is created
 * before the transport and so destroyed after it. Tests that look at stderr start capturing before
 * the child is started and collect the text after close().
 */
#include "mcpkit/stdio_transport.hpp"

#include <gtest/gtest.h>

#include "io_run.hpp"

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using mcpkit::Message;
using mcpkit::ProcessSpec;
using mcpkit::StdioTransport;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

using mcpkit_testing::run;
using mcpkit_testing::within_limit;

// The script goes to sh as a single argument. Test data is better passed through env, where the
// shell does not parse its quotes, backslashes or line ends.
ProcessSpec sh(std::string script, std::map<std::string, std::string> env = {}) {
  return ProcessSpec{"sh", {"-c", std::move(script)}, std::move(env)};
}

ProcessSpec node(std::string script, std::map<std::string, std::string> env = {}) {
  return ProcessSpec{"node", {"-e", std::move(script)}, std::move(env)};
}

// Starts a child that the test expects to run. Both grace periods are cut to 500ms because several
// children here ignore the end of their stdin, and close() would otherwise hold the test up
// longer. It throws because gtest's ASSERT macros work only in functions returning void.
std::unique_ptr<StdioTransport> start_ok(asio::io_context& io, ProcessSpec launch) {
  launch.stdin_grace = 500ms;
  launch.term_grace = 500ms;
  auto t = StdioTransport::start(io.get_executor(), launch);
  if (!t) throw std::runtime_error("start failed: " + t.error().message);
  return std::move(*t);
}

std::string text(const std::optional<Message>& m) { return m ? mcpkit::serialize(*m) : "<none>"; }

// Responses and error responses carry no method, so they yield the placeholder.
std::string method_of(const Message& m) {
  if (auto* n = std::get_if<mcpkit::Notification>(&m)) return n->method;
  if (auto* r = std::get_if<mcpkit::Request>(&m)) return r->method;
  return "<not a call>";
}

Message note(std::string method) { return mcpkit::Notification{std::move(method), std::nullopt}; }

// Every method read until the transport ends.
awaitable<std::vector<std::string>> methods_until_end(StdioTransport& t) {
  std::vector<std::string> out;
  while (auto m = co_await t.read()) out.push_back(method_of(*m));
  co_return out;
}

// Returns 0 if the read finished first and 1 if the timer did; || cancels the loser. On a timeout
// `into` keeps its old value. A result of 0 can also mean that the transport ended, in which case
// `into` becomes empty.
awaitable<std::size_t> read_or_time_out(StdioTransport& t, std::optional<Message>& into,
                                        std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (t.read() || timer.async_wait(use_awaitable));
  if (r.index() == 0) into = std::get<0>(std::move(r));
  co_return r.index();
}

// Goes around the transport's serializing and sends the bytes as they are, which is how tests talk
// to a script that is not speaking JSON-RPC. `bytes` is taken by value so that it lives in the
// coroutine frame until async_write is done with the buffer.
awaitable<void> write_raw(StdioTransport& t, std::string bytes) {
  co_await asio::async_write(t.child().stdin_pipe(), asio::buffer(bytes), use_awaitable);
}

// ---------------------------------------------------------------------------------------

TEST(StdioTransport, MessagesMakeTheRoundTripThroughCat) {
  // Covers requests, notifications, responses and errors, with number, string, negative and absent
  // ids. The "\r\n" inside an argument must travel escaped, since a raw newline there would split
  // the message into two lines.
  const std::vector<Message> messages = {
      mcpkit::Request{7, "tools/call", mcpkit::json{{"name", "x"}, {"arguments", {{"q", "a\nb\r\n\"c\""}}}}},
      mcpkit::Request{std::string("id-1"), "ping", std::nullopt},
      mcpkit::Notification{"notifications/initialized", std::nullopt},
      mcpkit::Notification{"log", mcpkit::json::array({1, "two", nullptr})},
      mcpkit::Response{-3, mcpkit::json{{"tools", mcpkit::json::array()}, {"ünïcode", "✓"}}},
      mcpkit::ErrorResponse{mcpkit::RequestId(9), {mcpkit::kInvalidParams, "bad", mcpkit::json{{"field", "q"}}}},
      mcpkit::ErrorResponse{std::nullopt, {mcpkit::kParseError, "unparsable", std::nullopt}},
  };
  asio::io_context io;
  auto t = start_ok(io, ProcessSpec{"cat", {}, {}});
  for (const auto& m : messages) {
    SCOPED_TRACE(mcpkit::serialize(m));
    auto w = run(io, t->write(m));
    ASSERT_TRUE(w) << w.error();
    // Writing and then reading in lockstep works here because these messages are small enough to
    // fit in the pipes whole.
    EXPECT_EQ(text(run(io, t->read())), mcpkit::serialize(m));
  }
  run(io, t->close());
  ASSERT_TRUE(t->child().exit_status());
  EXPECT_EQ(t->child().exit_status()->describe(), "exited with code 0");  // cat saw EOF
}

// Far more than the pipes hold in either direction: only a reader running alongside the
// writer keeps cat from blocking.
TEST(StdioTransport, ReadAndWriteRunAtTheSameTime) {
  // 400 messages with 2000 payload bytes each make 800,000 bytes, while a Linux pipe holds 64 KiB
  // by default.
  constexpr int kCount = 400;
  const std::string payload(2000, 'p');
  asio::io_context io;
  auto t = start_ok(io, ProcessSpec{"cat", {}, {}});
  auto writer = [&]() -> awaitable<void> {
    for (int i = 0; i < kCount; ++i) {
      const Message m = mcpkit::Request{i, std::string("m"), mcpkit::json{{"p", payload}}};
      auto w = co_await t->write(m);
      if (!w) throw std::runtime_error(w.error());
    }
  };
  auto reader = [&]() -> awaitable<int> {
    int in_order = 0;
    for (int i = 0; i < kCount; ++i) {
      auto m = co_await t->read();
      auto* r = m ? std::get_if<mcpkit::Request>(&*m) : nullptr;
      // The id must equal the loop index, so a lost, repeated or swapped message leaves the count
      // below kCount.
      if (r && r->id == mcpkit::RequestId(i) && r->params && (*r->params)["p"] == payload) ++in_order;
    }
    co_return in_order;
  };
  // && waits for both sides and yields the reader's count, as the writer returns void. If the
  // writer throws, the reader is cancelled and the exception comes out of run(), so a failed write
  // does not leave the test hanging in read().
  auto both = [&]() -> awaitable<int> { co_return co_await (writer() && reader()); };
  EXPECT_EQ(run(io, both()), kCount);
  run(io, t->close());
}

// The child hands out its output in pieces, waiting for a line on stdin before each next
// piece, so lines really do arrive split across reads and several to one read. The reads
// that time out meanwhile are cancelled with half a line buffered, which must survive.
TEST(StdioTransport, LinesAreReassembledAcrossReads) {
  asio::io_context io;
  auto t = start_ok(io, sh(R"(printf '%s' '{"jsonrpc":"2.0","met'
read go
printf '%s\n%s\n%s' 'hod":"a"}' '{"jsonrpc":"2.0","method":"b"}' '{"jsonrpc":'
read go
printf '%s\n' '"2.0","method":"c"}'
)"));
  std::optional<Message> m;
  // The child has sent the start of "a" without a newline and now waits for a line, so the timer
  // wins and the result is 1.
  EXPECT_EQ(run(io, read_or_time_out(*t, m, 300ms)), 1u);
  run(io, write_raw(*t, "go\n"));
  EXPECT_EQ(text(run(io, t->read())), mcpkit::serialize(note("a")));
  // The second piece completed "a", held all of "b" and opened "c". This read must therefore be
  // served although the child prints nothing more until the next "go".
  EXPECT_EQ(text(run(io, t->read())), mcpkit::serialize(note("b")));
  EXPECT_EQ(run(io, read_or_time_out(*t, m, 300ms)), 1u);
  run(io, write_raw(*t, "go\n"));
  EXPECT_EQ(text(run(io, t->read())), mcpkit::serialize(note("c")));
  // The script ends after its last printf, which closes its stdout and ends the reading side.
  EXPECT_FALSE(run(io, t->read()));
  EXPECT_FALSE(run(io, t->read()));  // and stays ended
  run(io, t->close());
}

// Counts the notes by searching again from one character past each match.
std::size_t notes_of_skipped_lines(const std::string& err) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = err.find("skipped a non-protocol line", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Checks how output is cut into lines and which lines are noted as skipped. One CR before the
// newline belongs to the line end, so "\r\r\n" leaves a line holding "\r", which is not empty and
// counts as skipped. Valid JSON is not enough either: an object without the protocol's fields, an
// array of numbers and a string give three notes. Text left at the end without a newline is still
// treated as a line.
TEST(StdioTransport, LineEndingsEmptyLinesAndNonProtocolLines) {
  const std::string a = R"({"jsonrpc":"2.0","method":"a"})";
  const std::string b = R"({"jsonrpc":"2.0","method":"b"})";
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> methods;
    std::size_t skipped;  // lines noted on stderr
  } cases[] = {
      {"nothing at all", "", {}, 0},
      {"LF", a + "\n" + b + "\n", {"a", "b"}, 0},
      {"CRLF", a + "\r\n" + b + "\r\n", {"a", "b"}, 0},
      {"empty lines", "\n\r\n\n" + a + "\n\n\r\n" + b + "\n", {"a", "b"}, 0},
      {"a lone CR is not an empty line", "\r\r\n" + a + "\n", {"a"}, 1},
      {"garbage first", "hello, I am starting up\n" + a + "\n", {"a"}, 1},
      {"JSON that is not JSON-RPC", "{\"not\":\"rpc\"}\n[1,2]\n\"text\"\n" + a + "\n", {"a"}, 3},
      {"torn JSON", R"({"jsonrpc":"2.0","meth)" "\n" + b + "\n", {"b"}, 1},
      {"last line without newline", a + "\n" + b, {"a", "b"}, 0},
      {"last line without newline, CRLF", a + "\r\n" + b + "\r", {"a", "b"}, 0},
      {"trailing garbage without newline", a + "\nbye", {"a"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    testing::internal::CaptureStderr();
    // printf '%s' copies OUT unchanged and adds no newline, so the child's output is exactly the
    // bytes in the table.
    auto t = start_ok(io, sh("printf '%s' \"$OUT\"", {{"OUT", c.output}}));
    auto methods = run(io, methods_until_end(*t));
    run(io, t->close());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(notes_of_skipped_lines(err), c.skipped) << err;
  }
}

// A server may print anything on stdout, a token it was given included: the note names
// the line's length and why it was skipped, never any of its bytes.
TEST(StdioTransport, SkippedLineIsNotedOnStderrByItsLengthOnly) {
  // 10 + 5 + 150 + 11 = 176 bytes, so the note must say "(176 bytes, not valid JSON)". The escape
  // sequence would change a terminal's colour if it were echoed.
  const std::string garbage = "TOKEN-HEAD\x1b[31m" + std::string(150, 'x') + "SECRET-TAIL";
  asio::io_context io;
  testing::internal::CaptureStderr();
  auto t = start_ok(io, sh("printf '%s\\n%s\\n' \"$G\" '{\"jsonrpc\":\"2.0\",\"method\":\"a\"}'", {{"G", garbage}}));
  auto methods = run(io, methods_until_end(*t));
  run(io, t->close());
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(methods, std::vector<std::string>{"a"});
  // One newline means a single note and nothing else on stderr, so the valid line after the
  // garbage caused none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("skipped a non-protocol line"), std::string::npos) << err;
  EXPECT_NE(err.find("(" + std::to_string(garbage.size()) + " bytes, not valid JSON)\n"), std::string::npos) << err;
  // The parts come from the head, middle and tail of the line, so a shortened quote of it would be
  // found too.
  for (const char* part : {"TOKEN", "HEAD", "\x1b", "xxxx", "SECRET-TAIL"})
    EXPECT_EQ(err.find(part), std::string::npos) << part << " in " << err;
}

// A node child prints one message of exactly LEN bytes, then maybe a small one. At the
// limit both arrive; one byte over and the reading side ends without looking further,
// also when the long line is the last one and has no newline.
TEST(StdioTransport, LineLongerThanTheLimitEndsTheReadingSide) {
  // The fill is LEN minus the fixed head and tail. The text is all ASCII, so JavaScript's string
  // length equals the number of bytes written.
  const std::string script = R"(
const len = Number(process.env.LEN);
const head = '{"jsonrpc":"2.0","method":"big","params":{"s":"', tail = '"}}';
process.stdout.write(head + 'x'.repeat(len - head.length - tail.length) + tail);
if (process.env.MORE) process.stdout.write('\n{"jsonrpc":"2.0","method":"after"}\n');
)";
  constexpr auto kMax = StdioTransport::kMaxLineBytes;
  // `len` leaves out the newline, so a line of exactly kMax bytes passes whether or not a newline
  // follows. In the cases over the limit even "after" is missing, because reading stops instead of
  // resuming at the next line.
  struct Case {
    std::size_t len;
    bool more;
    std::vector<std::string> methods;
  } cases[] = {
      {kMax, true, {"big", "after"}},
      {kMax + 1, true, {}},
      {kMax + (1 << 20), true, {}},  // over the limit long before its newline comes
      {kMax, false, {"big"}},
      {kMax + 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + (c.more ? " and more" : " at the end"));
    asio::io_context io;
    testing::internal::CaptureStderr();
    std::map<std::string, std::string> env{{"LEN", std::to_string(c.len)}};
    if (c.more) env["MORE"] = "1";
    auto t = start_ok(io, node(script, env));
    auto methods = run(io, methods_until_end(*t));
    run(io, t->close());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(methods, c.methods);
    // An empty method list marks the cases over the limit, so the "longer than" note must appear
    // in exactly those. The failure text is cut to 400 characters in case stderr holds a huge
    // line.
    EXPECT_EQ(err.find("longer than") != std::string::npos, c.methods.empty()) << err.substr(0, 400);
  }
}

TEST(StdioTransport, WriteToAChildThatHasExitedFailsWithTheOsText) {
  asio::io_context io;
  auto t = start_ok(io, sh("exit 0"));
  // Waiting for the exit first makes sure that nobody holds the reading end of the pipe. Without
  // it the small write could land in the pipe's buffer and succeed.
  run(io, t->child().wait());
  auto w = run(io, t->write(note("hello")));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Broken pipe (os error 32)");
  EXPECT_FALSE(run(io, t->read()));
  run(io, t->close());
}

// More than the pipe holds, in one write_all: the rest follows as cat drains the pipe, and
// every line arrives whole and in order, also after a single write().
TEST(StdioTransport, WriteAllSendsEveryLineInOrder) {
  // 60 messages with 3000 payload bytes each make 180,000 bytes, well over the 64 KiB a Linux pipe
  // holds by default.
  constexpr int kCount = 60;
  const std::string payload(3000, 'w');
  asio::io_context io;
  auto t = start_ok(io, ProcessSpec{"cat", {}, {}});
  std::vector<Message> batch;
  for (int i = 0; i < kCount; ++i) batch.push_back(mcpkit::Request{i, std::string("m"), mcpkit::json{{"p", payload}}});
  auto writer = [&]() -> awaitable<void> {
    auto w = co_await t->write_all(batch);
    // The error of write_all() is a struct with the text and the number of lines sent, whereas
    // write() gives the text alone.
    if (!w) throw std::runtime_error(w.error().error);
    auto one = co_await t->write(note("last"));
    if (!one) throw std::runtime_error(one.error());
  };
  auto reader = [&]() -> awaitable<int> {
    int in_order = 0;
    for (int i = 0; i < kCount; ++i) {
      auto m = co_await t->read();
      auto* r = m ? std::get_if<mcpkit::Request>(&*m) : nullptr;
      if (r && r->id == mcpkit::RequestId(i) && r->params && (*r->params)["p"] == payload) ++in_order;
    }
    auto last = co_await t->read();
    // The single message is counted as well, hence kCount + 1 below; it must come after the whole
    // batch.
    if (last && method_of(*last) == "last") ++in_order;
    co_return in_order;
  };
  auto both = [&]() -> awaitable<int> { co_return co_await (writer() && reader()); };
  EXPECT_EQ(run(io, both()), kCount + 1);
  run(io, t->close());
}

TEST(StdioTransport, WriteAllToAChildThatHasExitedSendsNothing) {
  asio::io_context io;
  auto t = start_ok(io, sh("exit 0"));
  run(io, t->child().wait());
  const std::vector<Message> batch = {note("a"), note("b")};
  auto w = run(io, t->write_all(batch));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().sent, 0u);
  EXPECT_EQ(w.error().error, "Broken pipe (os error 32)");
  run(io, t->close());
  // After close() the same call reports the closed transport and no longer the operating system's
  // error.
  auto after = run(io, t->write_all(batch));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().error, "transport closed");
}

// The child reads nothing: the two small lines fit in the pipe, the big one stalls there
// until close() ends the write. Only the lines written whole count as sent.
TEST(StdioTransport, WriteAllCountsTheLinesThatWentOutWhole) {
  asio::io_context io;
  auto t = start_ok(io, ProcessSpec{"sleep", {"1000"}, {}});
  const std::vector<Message> batch = {note("a"), note("b"),
                                      mcpkit::Notification{"big", mcpkit::json{{"s", std::string(1 << 20, 'x')}}}};
  // The 100ms delay lets the write fill the pipe and stall before close() is called.
  auto closer = [&]() -> awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    co_await timer.async_wait(use_awaitable);
    co_await t->close();
  };
  // The closer is spawned on the same executor because this coroutine is itself suspended in
  // write_all() and could not call close(). Both lambdas are named locals, since a coroutine
  // lambda reaches its captures through the closure object, which has to outlive it.
  auto pending = [&]() -> awaitable<rt::Result<void, mcpkit::Connection::Unsent>> {
    asio::co_spawn(co_await asio::this_coro::executor, closer(), asio::detached);
    co_return co_await t->write_all(batch);
  };
  auto w = run(io, pending());
  ASSERT_FALSE(w);
  // "a" and "b" went out whole. The third line carries 1,048,576 bytes of payload, so part of it
  // may have entered the pipe, but it is not counted.
  EXPECT_EQ(w.error().sent, 2u);
  EXPECT_EQ(w.error().error, "transport closed");
}

TEST(StdioTransport, CloseEndsPendingReadAndWriteAndLaterCalls) {
  asio::io_context io;
  // Reads nothing and writes nothing: both calls below stay pending until close().
  auto t = start_ok(io, ProcessSpec{"sleep", {"1000"}, {}});
  const Message big = mcpkit::Notification{"big", mcpkit::json{{"s", std::string(1 << 20, 'x')}}};
  auto closer = [&]() -> awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    co_await timer.async_wait(use_awaitable);
    co_await t->close();
  };
  auto pending = [&]() -> awaitable<std::tuple<std::optional<Message>, rt::Result<void, std::string>>> {
    asio::co_spawn(co_await asio::this_coro::executor, closer(), asio::detached);
    // Both calls report the close as a value and not as an exception, so && cancels neither and
    // returns the two results as a tuple.
    co_return co_await (t->read() && t->write(big));
  };
  auto [read, written] = run(io, pending());
  EXPECT_FALSE(read);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "transport closed");
  ASSERT_TRUE(t->child().exit_status());
  // sleep never looks at its stdin, so closing that pipe does not end it and the shutdown has to
  // go on to SIGTERM.
  EXPECT_EQ(t->child().exit_status()->describe(), "killed by SIGTERM");

  EXPECT_FALSE(run(io, t->read()));
  auto again = run(io, t->write(note("late")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "transport closed");
  run(io, t->close());  // idempotent
}

// A server that daemonizes a helper leaves our stdout pipe open even once it is gone. A
// pending read must still end, and at once: before close() has finished shutting the
// server down, not when the helper finally lets go of the pipe.
TEST(StdioTransport, CloseEndsAPendingReadAtOnceEvenWhileSomeoneElseHoldsTheChildsStdout) {
  asio::io_context io;
  // `detached` puts the helper in a session of its own, and 'inherit' gives it the server's
  // stdout. The empty interval keeps node alive after its stdin ends, so that close() takes a
  // while and the read can be seen to return before it.
  auto t = start_ok(io, node(R"(
const c = require('child_process').spawn('sleep', ['1000'], {detached: true, stdio: ['ignore', 'inherit', 'ignore']});
console.log(JSON.stringify({jsonrpc: '2.0', method: 'escaped', params: {pid: c.pid}}));
c.unref();
setInterval(() => {}, 1000);
)"));
  auto m = run(io, t->read());
  ASSERT_TRUE(m);
  auto* n = std::get_if<mcpkit::Notification>(&*m);
  ASSERT_TRUE(n && n->params);
  const pid_t escaped = (*n->params)["pid"].get<pid_t>();
  // Kills the helper when the test leaves its scope, also through a failed ASSERT; otherwise the
  // sleep would stay behind for up to 1000 seconds.
  struct Reap {
    pid_t pid;
    ~Reap() { ::kill(pid, SIGKILL); }
  } reap{escaped};
  // Signal 0 delivers nothing and just checks that the process exists, so the helper is known to
  // be running before the read starts.
  ASSERT_EQ(::kill(escaped, 0), 0);

  bool close_done = false;
  auto closer = [&]() -> awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    co_await timer.async_wait(use_awaitable);
    co_await t->close();
    close_done = true;
  };
  auto pending = [&]() -> awaitable<std::pair<bool, bool>> {
    asio::co_spawn(co_await asio::this_coro::executor, closer(), asio::detached);
    auto m = co_await t->read();
    // close_done is sampled at the moment the read returns. It is set after close() has completed,
    // so false shows that the read did not wait for the shutdown.
    co_return std::pair(m.has_value(), close_done);
  };
  auto [got_message, close_had_finished] = run(io, pending());
  EXPECT_FALSE(got_message);
  EXPECT_FALSE(close_had_finished);
  // The read came back while the first close() was still at work, so close() is awaited here
  // before the exit status is looked at.
  run(io, t->close());
  ASSERT_TRUE(t->child().exit_status());
  EXPECT_EQ(t->child().exit_status()->describe(), "killed by SIGTERM");
}

// The child does not read its stdin until SIGUSR1, so a big write stalls on the full pipe
// and is cancelled half-way. The next message must still arrive whole: the torn line is
// ended first and skipped by the reader like any garbage.
TEST(StdioTransport, CancelledWriteDoesNotTearTheNextMessage) {
  asio::io_context io;
  testing::internal::CaptureStderr();
  // "ready" is printed after the SIGUSR1 handler is installed, so waiting for it keeps the signal
  // from arriving too early. The interval holds the child alive while it reads nothing, and
  // clearing it at the end of stdin lets node exit by itself.
  auto t = start_ok(io, node(R"(
process.on('SIGUSR1', () => process.stdin.pipe(process.stdout));
const keep = setInterval(() => {}, 1000);
process.stdin.on('end', () => clearInterval(keep));
console.log('{"jsonrpc":"2.0","method":"ready"}');
)"));
  ASSERT_EQ(text(run(io, t->read())), mcpkit::serialize(note("ready")));

  const Message big = mcpkit::Notification{"big", mcpkit::json{{"s", std::string(4 << 20, 'x')}}};
  // The closure is a temporary, but it lives until the end of this full expression, and run()
  // returns only with the coroutine's result. Index 1 means that the timer won and || cancelled
  // the write with part of its 4 MiB line in the pipe.
  auto cancelled = run(io, [&]() -> awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    auto r = co_await (t->write(big) || timer.async_wait(use_awaitable));
    co_return r.index();
  }());
  EXPECT_EQ(cancelled, 1u);

  // The signal has to come before the next write: the pipe is still full, and nothing drains it
  // until the child starts echoing.
  ASSERT_EQ(::kill(t->child().pid(), SIGUSR1), 0);
  auto w = run(io, t->write(note("after")));
  ASSERT_TRUE(w) << w.error();
  std::optional<Message> m;
  // The reader meets the echoed torn line first and must pass over it to reach "after". The 10s
  // limit turns a lost message into a failure instead of a hang.
  EXPECT_EQ(run(io, read_or_time_out(*t, m, 10s)), 0u);
  EXPECT_EQ(text(m), mcpkit::serialize(note("after")));
  run(io, t->close());
  std::string err = testing::internal::GetCapturedStderr();
  // The note shows that the torn line did come back and was skipped, so the test really cut a
  // write in the middle.
  EXPECT_NE(err.find("skipped a non-protocol line"), std::string::npos) << err.substr(0, 400);
}

// Calls start() directly, since start_ok() would turn the failure into an exception. A program
// that cannot be found is reported by start() itself, with errno and its text, and not by a later
// read or write.
TEST(StdioTransport, StartReportsSpawnFailures) {
  asio::io_context io;
  auto t = StdioTransport::start(io.get_executor(), ProcessSpec{"zarvo-missing-server", {}, {}});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ENOENT);
  EXPECT_EQ(t.error().message, "No such file or directory (os error 2)");
}

}  // namespace
