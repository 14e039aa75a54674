#include "http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_test_support.hpp"
#include "rt/spawn.hpp"
#include "support/refusing_port.hpp"

namespace {

namespace asio = boost::asio;
using namespace http_test;

class ClientTest : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
};

// Answers every request on every connection with `response`.
RawServer::Handler answer_all(std::string response) {
  return [response](Peer& peer, int) {
    while (peer.read_request()) peer.send(response);
  };
}

TEST_F(ClientTest, SendsTheRequestAsWritten) {
  RawServer server(answer_all(reply("")));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  struct Case {
    std::string method, path;
    http::Headers headers;
    std::string body, expected;
  };
  const std::vector<Case> cases = {
      {"GET", "/path?q=1", {{"Accept", "text/event-stream"}, {"X-Trace", "a\tb"}}, "",
       "GET /path?q=1 HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\nX-Trace: a\tb\r\n\r\n"},
      {"POST", "/rpc", {{"Content-Type", "application/json"}}, "{\"a\":1}",
       "POST /rpc HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      {"PUT", "/empty", {}, "", "PUT /empty HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
      {"PATCH", "/p", {}, "x", "PATCH /p HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx"},
      {"DELETE", "/d", {}, "", "DELETE /d HTTP/1.1\r\n" + host + "\r\n"},
      {"OPTIONS", "/o", {}, "ab", "OPTIONS /o HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab"},
      // The framing and connection headers are the client's own.
      {"GET",
       "/",
       {{"host", "evil.example"},
        {"Content-Length", "99"},
        {"Connection", "close"},
        {"transfer-encoding", "chunked"},
        {"X-Kept", "1"}},
       "",
       "GET / HTTP/1.1\r\n" + host + "X-Kept: 1\r\n\r\n"},
  };
  http::Client client(rt.executor(), quick_options());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.path);
    http::Request request = request_to(server.url(c.path), c.method, c.body);
    request.headers = c.headers;
    auto r = run(rt, fetch(client, request));
    ASSERT_TRUE(r.ok()) << r.error();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i], c.expected);
  }
}

TEST_F(ClientTest, ResponseHasStatusHeadersAndUrl) {
  const std::string headers = "X-Reason: test\r\nset-cookie: a=1\r\nSet-Cookie: b=2\r\n";
  RawServer server(answer_all(reply("gone", headers, "404 Not Found")));
  http::Client client(rt.executor(), quick_options());
  auto r = run(rt, fetch(client, request_to(server.url("/missing?x=1"))));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->body, "gone");
  EXPECT_EQ(r->url, server.url("/missing?x=1"));
  EXPECT_EQ(http::find_header(r->headers, "x-reason"), "test");
  EXPECT_EQ(http::find_header(r->headers, "Set-Cookie"), "a=1");
  ASSERT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[3].name, "Set-Cookie");
  EXPECT_EQ(r->headers[3].value, "b=2");
}

TEST_F(ClientTest, InvalidRequestsFailBeforeConnecting) {
  RawServer server(answer_all(reply("")));
  struct Case {
    std::string method;
    http::Header header;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GET", {"Bad Name", "x"}, "invalid HTTP header name"},
      {"GET", {"", "x"}, "invalid HTTP header name"},
      {"GET", {"X-Injected", "a\r\nEvil: 1"}, "failed to parse header value"},
      {"GET", {"X-Nul", std::string("a\0b", 3)}, "failed to parse header value"},
      {"GE T", {"X-Fine", "x"}, "invalid HTTP method"},
      {"", {"X-Fine", "x"}, "invalid HTTP method"},
  };
  http::Client client(rt.executor(), quick_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + " " + c.header.name);
    http::Request request = request_to(server.url("/"), c.method);
    request.headers.push_back(c.header);
    auto r = run(rt, fetch(client, request));
    EXPECT_EQ(failure_of(r), c.error);
  }
  http::Request no_url;
  EXPECT_EQ(failure_of(run(rt, fetch(client, no_url))), "unsupported URL scheme: ");
  EXPECT_EQ(server.connections(), 0);
}

// Each framing delivers its first piece while the server still holds back the rest, and
// only the framed ones leave a connection for the next request.
TEST_F(ClientTest, BodiesArriveInPiecesAsTheyAreSent) {
  struct Case {
    std::string name, head, first, rest;
    int connections_after_second_request;
  };
  const std::vector<Case> cases = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", "first", "second", 1},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nfirst\r\n",
       "6;note=x\r\nsecond\r\n0\r\nX-Trailer: t\r\n\r\n", 1},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n", "first", "second", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate first_read;
    RawServer server([&](Peer& peer, int index) {
      if (index == 0) {
        if (!peer.read_request()) return;
        peer.send(c.head + c.first);
        first_read.wait();
        peer.send(c.rest);
        if (c.connections_after_second_request == 2) return;
      }
      while (peer.read_request()) peer.send(reply("again"));
    });
    http::Client client(rt.executor(), quick_options());

    auto stream = [&]() -> awaitable<std::vector<std::string>> {
      std::vector<std::string> pieces;
      http::Request request = request_to(server.url("/stream"));
      auto sent = co_await client.send(std::move(request));
      if (!sent) {
        pieces.push_back("send failed: " + sent.error());
        co_return pieces;
      }
      auto piece = co_await (*sent)->read_some();
      pieces.push_back(piece ? piece->value_or("<end>") : "error: " + piece.error());
      first_read.open();
      auto rest = co_await (*sent)->read_all();
      pieces.push_back(rest ? *rest : "error: " + rest.error());
      auto after = co_await (*sent)->read_some();
      pieces.push_back(after && !*after ? "<end>" : "more after the end");
      co_return pieces;
    };
    std::vector<std::string> expected{"first", "second", "<end>"};
    EXPECT_EQ(run(rt, stream()), expected);

    auto again = run(rt, fetch(client, request_to(server.url("/again"))));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->body, "again");
    EXPECT_EQ(server.connections(), c.connections_after_second_request);
  }
}

TEST_F(ClientTest, KeepsConnectionsAliveUnlessTheServerSaysOtherwise) {
  struct Case {
    std::string name, response;
    int connections;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", reply("ok"), 1},
      {"HTTP/1.1 with Connection: close", reply("ok", "Connection: close\r\n"), 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 3},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", 1},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 1},
      // Whatever follows the body would be taken for the next answer.
      {"bytes after the body", reply("ok") + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(answer_all(c.response));
    http::Client client(rt.executor(), quick_options());
    for (int i = 0; i < 3; ++i) {
      auto r = run(rt, fetch(client, request_to(server.url("/n"))));
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body, c.response.starts_with("HTTP/1.1 204") ? "" : "ok");
    }
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

TEST_F(ClientTest, HeadResponsesHaveNoBody) {
  RawServer server([](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      std::string answer = reply("12345");
      if (request->starts_with("HEAD ")) answer.resize(answer.size() - 5);
      peer.send(answer);
    }
  });
  http::Client client(rt.executor(), quick_options());
  auto head = run(rt, fetch(client, request_to(server.url("/"), "HEAD")));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(http::find_header(head->headers, "Content-Length"), "5");
  // One connection: the HEAD answer ended with its head.
  auto get = run(rt, fetch(client, request_to(server.url("/"))));
  ASSERT_TRUE(get.ok()) << get.error();
  EXPECT_EQ(get->body, "12345");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(ClientTest, InterimResponsesAreSkipped) {
  RawServer server(answer_all("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                              reply("final", "X-Final: 1\r\n")));
  http::Client client(rt.executor(), quick_options());
  auto r = run(rt, fetch(client, request_to(server.url("/"))));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->body, "final");
  EXPECT_EQ(http::find_header(r->headers, "Link"), std::nullopt);
  EXPECT_EQ(http::find_header(r->headers, "X-Final"), "1");
}

TEST_F(ClientTest, DroppingAResponseEarlyClosesItsConnection) {
  Gate closed_seen;
  std::atomic<bool> closed{false};
  RawServer server([&](Peer& peer, int index) {
    if (index == 0) {
      if (!peer.read_request()) return;
      peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
      closed = peer.wait_closed();
      closed_seen.open();
      return;
    }
    while (peer.read_request()) peer.send(reply("next"));
  });
  http::Client client(rt.executor(), quick_options());
  auto first_piece = [&]() -> awaitable<std::string> {
    http::Request request = request_to(server.url("/big"));
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return "send failed: " + sent.error();
    auto piece = co_await (*sent)->read_some();
    co_return piece && *piece ? **piece : "no piece";
  };
  EXPECT_EQ(run(rt, first_piece()), "only ten b");
  ASSERT_TRUE(closed_seen.wait());
  EXPECT_TRUE(closed.load());

  auto next = run(rt, fetch(client, request_to(server.url("/next"))));
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->body, "next");
  EXPECT_EQ(server.connections(), 2);
}

// A kept-alive connection the server closed is noticed before reuse or, failing that, on
// it: either way the request goes out once more on a fresh connection.
TEST_F(ClientTest, ClosedIdleConnectionIsReplacedByAFreshOne) {
  struct Case {
    std::string name;
    bool close_before_second_request;
  };
  const std::vector<Case> cases = {{"closed while idle", true}, {"closed on the request", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate idle_closed;
    RawServer server([&](Peer& peer, int index) {
      if (index == 0) {
        if (!peer.read_request()) return;
        peer.send(reply("one"));
        if (c.close_before_second_request) {
          peer.close();
          idle_closed.open();
          return;
        }
        // Reads the second request, then closes without a byte of answer.
        peer.read_request();
        return;
      }
      while (peer.read_request()) peer.send(reply("two"));
    });
    http::Client client(rt.executor(), quick_options());
    auto one = run(rt, fetch(client, request_to(server.url("/x"))));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->body, "one");
    if (c.close_before_second_request) {
      ASSERT_TRUE(idle_closed.wait());
    }
    auto two = run(rt, fetch(client, request_to(server.url("/x"), "POST", "payload")));
    ASSERT_TRUE(two.ok()) << two.error();
    EXPECT_EQ(two->body, "two");
    EXPECT_EQ(server.connections(), 2);
    // The request that found the connection closed went out once more, whole.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.close_before_second_request ? 2u : 3u);
    if (!c.close_before_second_request) {
      EXPECT_EQ(seen[1], seen[2]);
    }
    EXPECT_TRUE(seen.back().starts_with("POST /x HTTP/1.1\r\n")) << seen.back();
    EXPECT_TRUE(seen.back().ends_with("\r\n\r\npayload")) << seen.back();
  }
}

// Only a connection that ended before any byte of the answer is tried again.
TEST_F(ClientTest, NoSecondAttemptOnceTheAnswerBeganOrOnAFreshConnection) {
  struct Case {
    std::string name;
    bool reused;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"reused, head cut short", true, "HTTP/1.1 200 OK\r\nContent-Le"},
      {"reused, body cut short", true, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"},
      {"fresh, nothing", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](Peer& peer, int) {
      if (!peer.read_request()) return;
      if (c.reused) {
        peer.send(reply("one"));
        if (!peer.read_request()) return;
      }
      peer.send(c.sent);
    });
    http::Client client(rt.executor(), quick_options());
    if (c.reused) {
      auto one = run(rt, fetch(client, request_to(server.url("/"))));
      ASSERT_TRUE(one.ok()) << one.error();
    }
    auto r = run(rt, fetch(client, request_to(server.url("/"))));
    EXPECT_EQ(failure_of(r), "connection closed before message completed");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), c.reused ? 2u : 1u);
  }
}

// The first answer waits for the second request: on one shared connection it never comes.
TEST_F(ClientTest, ConcurrentSendsUseTheirOwnConnections) {
  rt::Runtime workers{4};
  // /b is sent only once /a is at the server, which holds it until /b arrives: a pooled
  // connection cannot serve both. (Sent at once, /b could be answered before /a left, and
  // /a would then rightly reuse its connection.)
  Gate a_arrived;
  Gate b_arrived;
  RawServer server([&](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      if (request->starts_with("GET /a ")) {
        a_arrived.open();
        b_arrived.wait();
        peer.send(reply("a"));
      } else {
        b_arrived.open();
        peer.send(reply("b"));
      }
    }
  });
  http::Client client(workers.executor(), quick_options());
  auto a = std::async(std::launch::async, [&] { return run(workers, fetch(client, request_to(server.url("/a")))); });
  auto b = std::async(std::launch::async, [&] {
    a_arrived.wait();
    return run(workers, fetch(client, request_to(server.url("/b"))));
  });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ(ra->body, "a");
  EXPECT_EQ(rb->body, "b");
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(ClientTest, RefusedConnectionNamesTheOsError) {
  http::Client client(rt.executor(), quick_options());
  testing_support::RefusingPort refusing;
  EXPECT_EQ(failure_of(run(rt, fetch(client, request_to(refusing.url())))),
            "error trying to connect: tcp connect error: Connection refused (os error 111)");
}

TEST_F(ClientTest, UnknownHostIsADnsError) {
  http::Client client(rt.executor(), quick_options());
  std::string text = failure_of(run(rt, fetch(client, request_to("http://no-such-host.invalid/"))));
  const std::string prefix = "error trying to connect: dns error: ";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_GT(text.size(), prefix.size()) << text;
}

TEST_F(ClientTest, WaitsEndWithATimeout) {
  struct Case {
    std::string name, scheme, sent;
    bool body_stalls;
  };
  const std::vector<Case> cases = {
      {"no head", "http", "", false},
      {"half a head", "http", "HTTP/1.1 200 OK\r\n", false},
      {"body stalls", "http", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
      {"TLS handshake never answered", "https", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](Peer& peer, int) {
      if (c.scheme == "http" && !peer.read_request()) return;
      peer.send(c.sent);
      peer.wait_closed();
    });
    http::ClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(400);
    options.read_timeout = std::chrono::milliseconds(400);
    http::Client client(rt.executor(), options);
    std::string url = c.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto attempt = [&]() -> awaitable<std::string> {
      http::Request request = request_to(url);
      auto sent = co_await client.send(std::move(request));
      if (!sent) co_return "send: " + sent.error();
      auto piece = co_await (*sent)->read_some();
      if (!piece || !*piece) co_return "no first piece";
      auto rest = co_await (*sent)->read_some();
      co_return rest ? "body went on" : "body: " + rest.error();
    };
    EXPECT_EQ(run(rt, attempt()), c.body_stalls ? "body: operation timed out" : "send: operation timed out");
  }
}

// A plain connection keeps its read deadline with one timer that reads coming in time
// leave running. Each read still gets the whole timeout of its own: a body that trickles in
// for longer than one timeout, a piece at a time well within it, is read whole. And the
// timer left from those reads still cuts the next request's wait on the same connection.
TEST_F(ClientTest, EachReadHasItsOwnDeadlineOnAReusedConnection) {
  RawServer server([&](Peer& peer, int) {
    if (!peer.read_request()) return;
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      peer.send("x");
    }
    if (!peer.read_request()) return;
    peer.wait_closed();
  });
  http::ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(400);
  options.read_timeout = std::chrono::milliseconds(400);
  http::Client client(rt.executor(), options);
  auto trickled = run(rt, fetch(client, request_to(server.url("/"))));
  ASSERT_TRUE(trickled.ok()) << trickled.error();
  EXPECT_EQ(trickled->body, "xxxxxx");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(run(rt, fetch(client, request_to(server.url("/"))))), "operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(ClientTest, MalformedHeadIsAnInvalidResponse) {
  const std::vector<std::string> answers = {
      "garbage\r\n\r\n",
      "HTTP/1.1 abc OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 40));
    RawServer server([&](Peer& peer, int) {
      if (peer.read_request()) peer.send(answer);
      peer.wait_closed();
    });
    http::Client client(rt.executor(), quick_options());
    std::string text = failure_of(run(rt, fetch(client, request_to(server.url("/")))));
    const std::string prefix = "invalid HTTP response: ";
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << text;
  }
}

TEST_F(ClientTest, BodyCutShortIsAnError) {
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    RawServer server([&](Peer& peer, int) {
      if (peer.read_request()) peer.send(answer);
    });
    http::Client client(rt.executor(), quick_options());
    auto pieces = [&]() -> awaitable<std::string> {
      http::Request request = request_to(server.url("/"));
      auto sent = co_await client.send(std::move(request));
      if (!sent) co_return "send: " + sent.error();
      std::string got;
      for (;;) {
        auto piece = co_await (*sent)->read_some();
        if (!piece) co_return got + "|" + piece.error();
        if (!*piece) co_return got + "|<end>";
        got += **piece;
      }
    };
    std::string text = run(rt, pieces());
    EXPECT_TRUE(text.ends_with("|connection closed before message completed")) << text;
    EXPECT_TRUE(std::string("abc").starts_with(text.substr(0, text.find('|')))) << text;
  }
}

TEST_F(ClientTest, ReadAllRefusesBodiesOverTheLimit) {
  RawServer server(answer_all(reply("0123456789")));
  http::Client client(rt.executor(), quick_options());
  auto read = [&](std::size_t limit) -> awaitable<std::string> {
    http::Request request = request_to(server.url("/"));
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return "send: " + sent.error();
    auto all = co_await (*sent)->read_all(limit);
    co_return all ? *all : all.error();
  };
  EXPECT_EQ(run(rt, read(9)), "response body too large");
  EXPECT_EQ(run(rt, read(10)), "0123456789");
}

// Aborting the coroutine that waits closes the connection (the server sees it go) and
// unwinds with operation_aborted; the sanitizers check that nothing is left behind.
TEST_F(ClientTest, CancellingAPendingWaitClosesTheConnection) {
  struct Case {
    std::string name, scheme;
    bool in_body;
  };
  const std::vector<Case> cases = {
      {"waiting for the TLS handshake", "https", false},
      {"waiting for the head", "http", false},
      {"waiting for the body", "http", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate ready;
    std::atomic<bool> closed{false};
    Gate closed_seen;
    RawServer server([&](Peer& peer, int) {
      if (c.scheme == "http" && !peer.read_request()) return;
      if (c.in_body) peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      else ready.open();
      closed = peer.wait_closed();
      closed_seen.open();
    });
    http::Client client(rt.executor(), quick_options());
    std::atomic<bool> finished_normally{false};
    rt::AbortHandle waiter = rt::spawn(rt.executor(), [&]() -> awaitable<void> {
      http::Request request = request_to(c.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/");
      auto sent = co_await client.send(std::move(request));
      if (sent && c.in_body) {
        auto piece = co_await (*sent)->read_some();
        if (piece && *piece) ready.open();
        auto more = co_await (*sent)->read_some();
        (void)more;
      }
      finished_normally = true;
    });
    ASSERT_TRUE(ready.wait());
    waiter.abort();
    std::exception_ptr outcome = waiter.wait();
    ASSERT_TRUE(outcome);
    try {
      std::rethrow_exception(outcome);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_FALSE(finished_normally.load());
    ASSERT_TRUE(closed_seen.wait());
    EXPECT_TRUE(closed.load());
  }
}

TEST_F(ClientTest, ResponseOutlivesItsClient) {
  Gate client_gone;
  RawServer server([&](Peer& peer, int) {
    if (!peer.read_request()) return;
    peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    client_gone.wait();
    peer.send("3\r\ndef\r\n0\r\n\r\n");
    peer.read_request();
  });
  auto client = std::make_unique<http::Client>(rt.executor(), quick_options());
  auto sent = run(rt, send(*client, request_to(server.url("/"))));
  ASSERT_TRUE(sent.ok()) << sent.error();
  client.reset();
  client_gone.open();
  std::unique_ptr<http::Response> response = std::move(*sent);
  auto body = run(rt, response->read_all());
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "abcdef");
}

// A real server: node's chunked stream, released by a second request that needs a second
// connection while the first is busy.
TEST_F(ClientTest, StreamsFromANodeServer) {
  NodeServer node;
  http::Client client(rt.executor(), quick_options());
  std::string base = "http://127.0.0.1:" + std::to_string(node.port());
  auto stream = [&]() -> awaitable<std::string> {
    http::Request request = request_to(base + "/stream");
    auto sent = co_await client.send(std::move(request));
    if (!sent) co_return "send: " + sent.error();
    std::string got;
    auto first = co_await (*sent)->read_some();
    if (!first || !*first) co_return "no first piece";
    got += **first + "|";
    http::Request release = request_to(base + "/release");
    auto released = co_await fetch(client, std::move(release));
    got += (released ? released->body : released.error()) + "|";
    auto rest = co_await (*sent)->read_all();
    got += rest ? *rest : rest.error();
    co_return got;
  };
  EXPECT_EQ(run(rt, stream()), "first\n|released|second\n");

  auto peer_port = [&]() { return run(rt, fetch(client, request_to(base + "/peer"))); };
  auto p1 = peer_port();
  auto p2 = peer_port();
  ASSERT_TRUE(p1.ok() && p2.ok());
  EXPECT_EQ(p1->body, p2->body);
}

}  // namespace
