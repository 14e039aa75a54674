// The HTTP server with real clients: curl over HTTP/1.1 and h2c for what clients send,
// raw sockets for what they do not.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/awaited_answers.hpp"
#include "server_test_support.hpp"

namespace {

using http_test::Child;
using http_test::Counter;
using http_test::Gate;
using http_test::RawClient;
using http_test::StreamProbe;
using http_test::StreamScript;
using http_test::TestServer;
using boost::asio::awaitable;

// The name goes into the echoed text, so an expected answer also states which protocol the server
// took the request for. The switch has no default; a value outside the three cases gives "?".
std::string version_name(http::HttpVersion v) {
  switch (v) {
    case http::HttpVersion::http10: return "http10";
    case http::HttpVersion::http11: return "http11";
    case http::HttpVersion::h2: return "h2";
  }
  return "?";
}

// Answers 201 with what it was asked, its body read whole; "/unread" leaves the body alone.
struct EchoHandler {
  // Shared with the handlers made from it: the test reads the count after the server has called
  // them.
  std::shared_ptr<Counter> calls = std::make_shared<Counter>();
  http::RequestHandler handler() {
    // Copied to a local so that the lambda captures the pointer and not `this`; the handler may
    // then outlive this EchoHandler.
    auto calls_seen = calls;
    // The request is taken by value, so it lives in the coroutine's frame while the body is
    // awaited.
    return [calls_seen](http::ServerRequest r) -> awaitable<http::ServerResponse> {
      calls_seen->add();
      std::string body;
      if (r.target != "/unread") {
        auto read = co_await r.body->read_all();
        if (!read) {
          // The handler's own refusal has no newline after its text and no charset, unlike what
          // refused() builds for the server's. The expected answers thus tell who refused: 22
          // bytes of "request body too large" here, 23 there.
          auto refused = http::ServerResponse::with_body(
              read.error().kind == http::BodyError::Kind::too_large ? 413 : 400, "text/plain", read.error().text);
          co_return refused;
        }
        body = std::move(*read);
      }
      // The byte count stands before the body, so a cut or missing body shows at once: posting
      // "a=b&c\r\nd" to /post ends in "http11 8:a=b&c\r\nd", and an unread or empty body in "0:".
      // An absent authority reads "(none)", an empty one leaves two spaces in a row.
      std::string text = r.method + " " + r.target + " " + r.authority.value_or("(none)") + " " +
                         version_name(r.version) + " " + std::to_string(body.size()) + ":" + body;
      auto response = http::ServerResponse::with_body(201, "text/plain", std::move(text));
      // A field of the handler's own, to check that it is passed on and where it stands: after
      // Content-Type and before Content-Length.
      response.headers.push_back(http::Header{"X-Echo", "yes"});
      co_return response;
    };
  }
};

std::vector<std::string> curl(std::vector<std::string> args) {
  // -sS drops the progress meter but keeps error messages. The time limit makes curl fail after 20
  // seconds if an answer never ends, instead of holding up the test.
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct WholeCase {
  const char* name;
  std::vector<std::string> args;  // before the URL
  std::string path;
  // A function and not a finished string, because Content-Length can be worked out only once
  // {host} has been replaced in the body.
  std::string (*answer)(std::string body);
  // The port is not known until the server runs, so the case holds a placeholder that with_host
  // fills in.
  std::string body;  // with {host} for 127.0.0.1:port
};

class WholeBody : public ::testing::TestWithParam<WholeCase> {};

std::string with_host(std::string text, const std::string& host) {
  // Each search starts again from the beginning, so the loop ends only because `host` never
  // contains "{host}" itself. The 6 is the length of that placeholder.
  for (auto at = text.find("{host}"); at != std::string::npos; at = text.find("{host}")) text.replace(at, 6, host);
  return text;
}

std::string h1_answer(std::string body) {
  return "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Echo: yes\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Differs from h1_answer by "Connection: close": an HTTP/1.0 request that does not ask for
// keep-alive ends its connection.
std::string h1_closing_answer(std::string body) {
  return "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Echo: yes\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// HTTP/2 has no reason phrase, so curl prints a space and then the line end after the status;
// field names travel in lower case.
std::string h2_answer(std::string body) {
  return "HTTP/2 201 \r\ncontent-type: text/plain\r\nx-echo: yes\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST_P(WholeBody, AnswerArrivesByteForByte) {
  const WholeCase& c = GetParam();
  EchoHandler echo;
  TestServer server(echo.handler());
  std::vector<std::string> args = c.args;
  // With -i curl prints the response head before the body, so the comparison below covers status
  // line, fields and their order too.
  args.push_back("-i");
  args.push_back(server.url(c.path));
  Child client(curl(args));
  // finish() comes before the output is compared, so that the whole answer is there; a failed curl
  // ends the test here with what it printed.
  ASSERT_EQ(client.finish(), 0) << client.output();
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(client.output(), c.answer(with_host(c.body, host)));
}

// The upgrade case expects a plain HTTP/1.1 answer with no 101 before it. The "\r\n" in the posted
// data gets through because --data-binary sends it unchanged, where -d would strip line ends only
// from files.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeBody,
    ::testing::Values(
        WholeCase{"h1_get", {}, "/path?q=1", h1_answer, "GET /path?q=1 {host} http11 0:"},
        WholeCase{"h1_content_length", {"--data-binary", "a=b&c\r\nd"}, "/post", h1_answer,
                  "POST /post {host} http11 8:a=b&c\r\nd"},
        WholeCase{"h1_chunked", {"-H", "Transfer-Encoding: chunked", "--data-binary", "in chunks"}, "/c", h1_answer,
                  "POST /c {host} http11 9:in chunks"},
        WholeCase{"h1_upgrade_h2c_ignored", {"-H", "Upgrade: h2c", "-H", "Connection: Upgrade"}, "/u", h1_answer,
                  "GET /u {host} http11 0:"},
        WholeCase{"h1_http10", {"--http1.0"}, "/old", h1_closing_answer, "GET /old {host} http10 0:"},
        WholeCase{"h2_get", {"--http2-prior-knowledge"}, "/path?q=1", h2_answer, "GET /path?q=1 {host} h2 0:"},
        WholeCase{"h2_data", {"--http2-prior-knowledge", "--data-binary", "a=b&c\r\nd"}, "/post", h2_answer,
                  "POST /post {host} h2 8:a=b&c\r\nd"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProtocolCase {
  const char* name;
  std::vector<std::string> args;
};

std::vector<ProtocolCase> both_protocols() {
  // Prior knowledge makes curl speak HTTP/2 from its first byte, without an upgrade request.
  return {ProtocolCase{"h1", {}}, ProtocolCase{"h2c", {"--http2-prior-knowledge"}}};
}

struct ReuseCase {
  const char* name;
  std::vector<std::string> command;  // the two URLs follow
  const char* version;
};

class OneConnection : public ::testing::TestWithParam<ReuseCase> {};

// curl's own HTTP/2 reuse fails with error 16 against any server, so nghttp carries the
// h2c case: both requests go over its one connection.
TEST_P(OneConnection, TwoRequestsShareIt) {
  EchoHandler echo;
  TestServer server(echo.handler());
  std::vector<std::string> argv = GetParam().command;
  argv.push_back(server.url("/one"));
  argv.push_back(server.url("/two"));
  Child client(argv);
  ASSERT_EQ(client.finish(), 0) << client.output();
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string one = "GET /one " + host + " " + GetParam().version + " 0:";
  std::string two = "GET /two " + host + " " + GetParam().version + " 0:";
  // nghttp prints bodies as they complete, in either order.
  EXPECT_TRUE(client.output() == one + two || client.output() == two + one) << client.output();
  // The answers alone would look the same over two connections; one accepted connection and two
  // handler calls together prove the reuse.
  EXPECT_EQ(server.accepted.value(), 1);
  EXPECT_EQ(echo.calls->value(), 2);
}

INSTANTIATE_TEST_SUITE_P(Protocols, OneConnection,
                         ::testing::Values(ReuseCase{"h1", curl({}), "http11"}, ReuseCase{"h2c", {"nghttp"}, "h2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests sent in one go, and what the connection does with each.
struct RawCase {
  const char* name;
  http::ServerLimits limits;
  std::string sent;
  // Only the sending side is shut, so the client can still read an answer.
  bool end_writes;           // the client shuts its sending side after `sent`
  // Empty when the server must close without sending a byte, as for a head that never arrives in
  // full.
  std::string expected;      // the whole answer, byte for byte
  // Tells a refusal by the server, which never reaches the handler, from an answer the handler
  // made.
  int handler_calls;
};

class RawHttp1 : public ::testing::TestWithParam<RawCase> {};

// `extra` holds whole field lines, each with its own CRLF, and lands between Content-Length and
// the blank line. For "GET /a h http11 0:" the length is 18.
std::string echo_answer(std::string body, std::string_view extra = "") {
  return "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Echo: yes\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + body;
}

// The form of the answers the server gives by itself: a charset, no X-Echo, and always
// "Connection: close", since after a refusal it reads no further request.
std::string refused(std::string_view status, std::string_view text) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text);
}

TEST_P(RawHttp1, AnswersAndClosesAsDue) {
  const RawCase& c = GetParam();
  EchoHandler echo;
  TestServer server(echo.handler(), c.limits);
  RawClient client(server.port());
  client.send(c.sent);
  if (c.end_writes) client.end_writes();
  // Each case must end in a close by the server, so one whose connection would go on has to finish
  // with kClose or run into a timeout. Reading to the close also catches stray bytes after the
  // expected answer.
  EXPECT_TRUE(client.read_to_close()) << "the server kept the connection open";
  EXPECT_EQ(client.received(), c.expected);
  EXPECT_EQ(echo.calls->value(), c.handler_calls);
}

// A whole body far larger than the socket takes at once, to a client that reads only later:
// what the first write leaves is written on as the client reads, byte for byte after its head.
TEST(WholeBodyHttp1, ALargeBodyFollowsItsHeadByteForByte) {
  std::string body(16 * 1024 * 1024, ' ');
  // The letters run in a 26-byte cycle that moves on by one every 4093 bytes, so the body is not
  // one short pattern repeated. Byte 4093 is 'a' where the plain cycle would give 'z'.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  TestServer server([body](http::ServerRequest) -> awaitable<http::ServerResponse> {
    co_return http::ServerResponse::with_body(200, "text/plain", body);
  });
  RawClient client(server.port());
  client.send("GET /large HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Gives the server time to fill the socket's buffers while nobody reads, so that its write has
  // to stop partway.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(client.read_to_close()) << "the server kept the connection open";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(client.received().size(), head.size() + body.size());
  EXPECT_EQ(client.received().substr(0, head.size()), head);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 16 MiB strings. The size
  // check above must pass first, or the offset could lie past the end.
  EXPECT_TRUE(client.received().compare(head.size(), std::string::npos, body) == 0);
}

// After a small answer the connection counts its client's next request as awaited until
// the request's first bytes come, so a polling runtime catches it without sleeping; not
// before the first request, nor after a large answer, which its client reads for longer.
TEST(KeptConnectionHttp1, TheNextRequestIsAwaitedOnlyAfterASmallAnswer) {
  const std::string large(64 * 1024, 'x');
  TestServer server([large](http::ServerRequest r) -> awaitable<http::ServerResponse> {
    // The target is part of each small answer, so a marker such as "answer/three" cannot match an
    // earlier answer.
    co_return http::ServerResponse::with_body(200, "text/plain", r.target == "/large" ? large : "answer" + r.target);
  });
  // Looked up by the server's own executor, because that is the runtime whose count its
  // connections change.
  rt::AwaitedAnswers& answers = rt::AwaitedAnswers::of(server.executor());
  // Returns as soon as something is awaited, so a true result is quick, while a false one takes
  // the whole `limit`. The false checks below therefore show that nothing was awaited for 200 ms,
  // not just at one moment.
  auto awaited_within = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!answers.any() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return answers.any();
  };
  RawClient client(server.port());
  EXPECT_FALSE(awaited_within(std::chrono::milliseconds(200))) << "before the first request";
  client.send("GET /one HTTP/1.1\r\nHost: h\r\n\r\n");
  client.read_until("answer/one");
  // The client can have the answer before the server has counted the next request, hence a wait
  // and not a single look.
  EXPECT_TRUE(awaited_within(std::chrono::seconds(5))) << "after a small answer";
  client.send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
  client.read_until(large);
  // Also shows that the count raised after /one was taken back when the /large request came; had
  // it stayed, this would be true.
  EXPECT_FALSE(awaited_within(std::chrono::milliseconds(200))) << "after a large answer";
  client.send("GET /three HTTP/1.1\r\nHost: h\r\n\r\n");
  client.read_until("answer/three");
  EXPECT_TRUE(awaited_within(std::chrono::seconds(5))) << "after a small answer again";
  client.send("GET /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.read_to_close());
  // The answer to /three left a request awaited; it must be gone by now, or the count would
  // outlive its connection.
  EXPECT_FALSE(awaited_within(std::chrono::milliseconds(200))) << "once the connection is closed";
}

// Short enough for the timeout cases to end quickly. Limits not named here keep their defaults.
const http::ServerLimits kShortWaits{.head_timeout = std::chrono::milliseconds(200),
                                     .idle_timeout = std::chrono::milliseconds(200)};

const std::string kGetA = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kGetB = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
// Sent last where the connection should survive what came before. Its answer proves that the
// server found the exact start of the next request, and its "Connection: close" then ends the
// case.
const std::string kClose = "GET /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
const std::string kEndAnswer = echo_answer("GET /end h http11 0:", "Connection: close\r\n");

// Limits are passed by a little: a declared length of 9 against 8 is refused before the handler
// runs (0 calls), while 9 chunked bytes are found out only as the handler reads, so it answers 413
// itself and kClose makes the second call. The HEAD case announces length 21, the size of "HEAD
// /end h http11 0:", but sends no body. In idle_after_answer the answer has no "Connection:
// close", because the timeout comes only later.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawHttp1,
    ::testing::Values(
        RawCase{"pipelined_in_order", {}, kGetA + kGetB + kClose, false,
                echo_answer("GET /a h http11 0:") + echo_answer("GET /b h http11 0:") + kEndAnswer, 3},
        RawCase{"unread_body_drained", {}, "POST /unread HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello" + kClose,
                false, echo_answer("POST /unread h http11 0:") + kEndAnswer, 2},
        RawCase{"unread_chunked_body_drained", {},
                "POST /unread HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + kClose,
                false, echo_answer("POST /unread h http11 0:") + kEndAnswer, 2},
        // The body holds what looks like a request: it must never be answered as one.
        RawCase{"unread_body_over_drain_closes", http::ServerLimits{.max_drain_bytes = 8},
                "POST /unread HTTP/1.1\r\nHost: h\r\nContent-Length: 29\r\n\r\n" + kGetB + kGetB, false,
                echo_answer("POST /unread h http11 0:", "Connection: close\r\n"), 1},
        RawCase{"http10_closes", {}, "GET /a HTTP/1.0\r\n\r\n" + kGetB, false,
                echo_answer("GET /a (none) http10 0:", "Connection: close\r\n"), 1},
        RawCase{"http10_keep_alive", {}, "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + kClose, false,
                echo_answer("GET /a (none) http10 0:", "Connection: keep-alive\r\n") + kEndAnswer, 2},
        // Two Host fields name no one origin; an absolute-form target names its own.
        RawCase{"second_host_header", {}, "GET /end HTTP/1.1\r\nHost: first\r\nhost: second\r\n\r\n", false,
                refused("400 Bad Request", "bad request\n"), 0},
        RawCase{"absolute_form_over_host", {},
                "GET http://target.example:81/end?q HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false,
                echo_answer("GET http://target.example:81/end?q target.example:81 http11 0:", "Connection: close\r\n"), 1},
        RawCase{"absolute_form_without_host", {}, "GET HTTPS://t/end HTTP/1.1\r\nConnection: close\r\n\r\n", false,
                echo_answer("GET HTTPS://t/end t http11 0:", "Connection: close\r\n"), 1},
        RawCase{"absolute_form_empty_authority", {}, "GET http:///end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                false, echo_answer("GET http:///end  http11 0:", "Connection: close\r\n"), 1},
        RawCase{"origin_form_query_with_url", {}, "GET /end?next=http://x/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                false, echo_answer("GET /end?next=http://x/ h http11 0:", "Connection: close\r\n"), 1},
        RawCase{"head_has_no_body", {}, "HEAD /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false,
                "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Echo: yes\r\nContent-Length: 21\r\n"
                "Connection: close\r\n\r\n",
                1},
        RawCase{"huge_head", http::ServerLimits{.max_head_bytes = 256}, "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(400, 'a') + "\r\n\r\n",
                false, refused("431 Request Header Fields Too Large", "request header fields too large\n"), 0},
        RawCase{"huge_head_never_ending", http::ServerLimits{.max_head_bytes = 256}, "GET / HTTP/1.1\r\nX-Big: " + std::string(4000, 'a'), false,
                refused("431 Request Header Fields Too Large", "request header fields too large\n"), 0},
        RawCase{"declared_body_over_max", http::ServerLimits{.max_body_bytes = 8},
                "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n123456789", false,
                refused("413 Payload Too Large", "request body too large\n"), 0},
        // Read past the limit, refused by the handler; the rest of the body is drained and
        // the connection goes on.
        RawCase{"chunked_body_over_max", http::ServerLimits{.max_body_bytes = 8},
                "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n" + kClose,
                false,
                "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
                "request body too large" + kEndAnswer,
                2},
        // Framing a proxy in front might read otherwise: refused, never guessed at.
        RawCase{"length_and_chunked", {},
                "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kGetB,
                false, refused("400 Bad Request", "bad request\n"), 0},
        RawCase{"two_lengths", {}, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                false, refused("400 Bad Request", "bad request\n"), 0},
        RawCase{"garbage", {}, "\x01\x02 garbage\r\n\r\n", false, refused("400 Bad Request", "bad request\n"), 0},
        RawCase{"bad_chunk_size", {}, "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 22\r\nConnection: "
                "close\r\n\r\nmalformed request body",
                1},
        RawCase{"half_preface_then_eof", {}, "PRI * HTTP/2.0\r\n", true, "", 0},
        RawCase{"half_preface_then_other_bytes", {}, "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", false,
                refused("400 Bad Request", "bad request\n"), 0},
        RawCase{"slow_head", kShortWaits, "GET / HTTP/1.1\r\nHost: h\r\n", false, "", 0},
        RawCase{"idle_after_answer", kShortWaits, kGetA, false, echo_answer("GET /a h http11 0:"), 1},
        RawCase{"silent_peer", kShortWaits, "", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The refused body keeps coming after the answer: the server must not reset the
// connection under it, or the client loses the answer.
TEST(RawHttp1Refusal, AnswerSurvivesABodyStillComing) {
  EchoHandler echo;
  TestServer server(echo.handler(), {.max_body_bytes = 8});
  RawClient client(server.port());
  // Only 262144 of the 100000000 declared bytes are sent, so the refusal has to come from the
  // declared length, not from reading the body to its end.
  client.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n" + std::string(256 * 1024, 'b'));
  client.read_until("\r\n\r\nrequest body too large\n");
  EXPECT_EQ(client.received(), refused("413 Payload Too Large", "request body too large\n"));
  EXPECT_EQ(echo.calls->value(), 0);
}

TEST(RawHttp1Continue, BodyFollowsTheInterimAnswer) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawClient client(server.port());
  client.send("POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  // The body is held back until this has been read. An exact match shows that the interim answer
  // comes alone, with no part of the final one.
  ASSERT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("body");
  EXPECT_TRUE(client.read_to_close());
  // received() still holds the interim answer, so both are expected in order.
  EXPECT_EQ(client.received(),
            "HTTP/1.1 100 Continue\r\n\r\n" + echo_answer("POST /p h http11 4:body", "Connection: close\r\n"));
}

// A client waiting for "100 Continue" that a handler never asks for sends no body; the
// connection cannot tell where the next request starts, so it closes.
TEST(RawHttp1Continue, UnaskedBodyClosesTheConnection) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawClient client(server.port());
  client.send("POST /unread HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_TRUE(client.read_to_close());
  // No 100 comes first, since this target's handler never reads the body, and the answer says
  // "Connection: close" although the client did not ask for it.
  EXPECT_EQ(client.received(), echo_answer("POST /unread h http11 0:", "Connection: close\r\n"));
}

// Streamed answers: SSE as the handler produces it.
struct Streamed {
  StreamScript script;
  // This and `chunks` are short names for members of `script`, which must be declared before them.
  // Do not copy a Streamed: the copy's references would still point into the first one's script.
  std::shared_ptr<StreamProbe>& probe = script.probe;
  rt::Sender<std::string>& chunks = script.chunks;
  std::shared_ptr<Gate> handler_started = std::make_shared<Gate>();
  std::shared_ptr<Gate> handler_cancelled = std::make_shared<Gate>();
  // "/hold" never answers: it waits to be cancelled.
  http::RequestHandler handler() {
    auto started_seen = handler_started;
    auto cancelled_seen = handler_cancelled;
    auto make_stream = script.make();
    // `cancelled_seen` is used after a suspension, and captures live in the lambda object, not in
    // the coroutine's frame. The handler object must therefore stay alive until the call has
    // ended.
    return [started_seen, cancelled_seen, make_stream](http::ServerRequest r) -> awaitable<http::ServerResponse> {
      if (r.target == "/hold") {
        started_seen->open();
        // Nothing ever cancels this token, so the wait can end only by an exception, when the
        // coroutine itself is cancelled.
        rt::CancelToken never;
        try {
          co_await never.cancelled();
        } catch (...) {
          cancelled_seen->open();
          // Passed on so that the connection ends as cancelled; swallowed, it would let the code
          // run on and build a stream.
          throw;
        }
      }
      http::ServerResponse response;
      response.headers.push_back(http::Header{"Content-Type", "text/event-stream"});
      // A stream has no known length, so over HTTP/1.1 the answer goes out chunked, without
      // Content-Length.
      response.stream = make_stream();
      co_return response;
    };
  }
};

class StreamedBody : public ::testing::TestWithParam<ProtocolCase> {
 protected:
  Child& start_client(std::string_view path, bool no_buffer = true) {
    std::vector<std::string> args = GetParam().args;
    // -N stops curl from buffering its output; without it an event could sit inside curl while the
    // test waits to read it.
    if (no_buffer) args.push_back("-N");
    args.push_back(server.url(path));
    client.emplace(curl(args));
    return *client;
  }
  // A stream with its first event read by the client and the next one being waited for.
  void open_stream() {
    start_client("/events");
    s.chunks.send(http::sse_event("one"));
    ASSERT_EQ(client->read_until("data: one\n\n"), "data: one\n\n");
    // The first wait was for "one"; the second means that the server has sent it and is now held
    // in next(). Cancelling before that could miss the pending call the tests are about.
    ASSERT_TRUE(s.probe->waits.wait_for(2));
  }
  // The client sees its connection end, not a finished body.
  void expect_cut() {
    int code = client->finish();
    // A client that hung is ruled out separately, because kHung would also pass as "not 0". What
    // remains is curl reporting a broken transfer.
    EXPECT_NE(code, Child::kHung);
    EXPECT_NE(code, 0);
  }

  // Order matters: `server` is built from the handler of `s`, and on the way out the client goes
  // first, then the server, then `s`.
  Streamed s;
  TestServer server{s.handler()};
  std::optional<Child> client;
};

TEST_P(StreamedBody, ChunksArriveWhileTheStreamIsOpen) {
  start_client("/events");
  ASSERT_TRUE(s.probe->waits.wait_for(1));
  s.chunks.send(http::sse_event("one", "1"));
  // read_until returns all output so far, not just the new part, which is why the next check
  // repeats the first event.
  EXPECT_EQ(client->read_until("data: one\n\n"), "id: 1\ndata: one\n\n");
  // The second event exists only now that the first has been read.
  s.chunks.send(http::sse_event("two"));
  EXPECT_EQ(client->read_until("data: two\n\n"), "id: 1\ndata: one\n\ndata: two\n\n");
  // Closing the sender ends the stream in the regular way, so curl must see a complete body and
  // exit with 0, unlike in expect_cut.
  s.chunks.close();
  EXPECT_EQ(client->finish(), 0);
  EXPECT_TRUE(s.probe->destroyed.wait());
}

TEST_P(StreamedBody, PeerClosingDropsTheStream) {
  open_stream();
  // The server is waiting for a chunk and has nothing to write, so it must notice the lost client
  // without the help of a failed write.
  client->kill();
  EXPECT_TRUE(s.probe->cancelled.wait()) << "the pending next() was not cancelled";
  EXPECT_TRUE(s.probe->destroyed.wait()) << "the stream was not dropped";
}

TEST_P(StreamedBody, CancellingTheConnectionCutsAnOpenStream) {
  open_stream();
  server.cut_all();
  EXPECT_TRUE(s.probe->cancelled.wait());
  EXPECT_TRUE(s.probe->destroyed.wait());
  expect_cut();
}

TEST_P(StreamedBody, CancellingTheConnectionCancelsARunningHandler) {
  start_client("/hold", false);
  // "/hold" sends nothing the client could wait for, so the gate tells when the handler is
  // running; a cut before that would not test its cancellation.
  ASSERT_TRUE(s.handler_started->wait());
  server.cut_all();
  EXPECT_TRUE(s.handler_cancelled->wait());
  // The handler's cancellation must also bring the connection's own task to its end, not leave it
  // behind.
  EXPECT_TRUE(server.ended.wait_for(1));
  expect_cut();
}

INSTANTIATE_TEST_SUITE_P(Protocols, StreamedBody, ::testing::ValuesIn(both_protocols()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamedBodyHttp1, ChunkedFramingAndPipelinedBytesKept) {
  Streamed s;
  TestServer server(s.handler());
  RawClient client(server.port());
  // A second request sent while the stream is still open waits for its turn.
  client.send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(s.probe->waits.wait_for(1));
  s.chunks.send("abc");
  // Once the first chunk has been read the answer is under way, so the request sent next arrives
  // in the middle of it.
  client.read_until("abc\r\n");
  client.send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
  s.chunks.send(std::string(20, 'x'));
  s.chunks.close();
  // Chunk sizes are hexadecimal: 3 for "abc" and 14 for the 20 x's. The zero chunk ends the body,
  // and nothing of the second request's answer may be mixed in before it.
  const std::string& got = client.read_until("0\r\n\r\n");
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n14\r\n" + std::string(20, 'x') + "\r\n0\r\n\r\n");
  // The pipelined request was kept and is now being handled. The last chunk can reach the
  // client before that handler starts, so the cut waits for it.
  ASSERT_TRUE(s.handler_started->wait());
  server.cut_all();
  // Only "/hold" opens this gate, so the request sent during the stream was kept whole and read
  // correctly afterwards.
  EXPECT_TRUE(s.handler_cancelled->wait());
}

}  // namespace
