// The loopback callback listener: its parsing as tables, its answers byte for byte over
// real sockets, and one browser sign-in through it against the fixture authorization
// server.

#include "oauth/callback_listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "oauth2/authorizer.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "support/node_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using Outcome = rt::Result<oauth::CallbackCode, std::string>;

// Serves `listener` and keeps what handle_callbacks returned.
asio::awaitable<void> serve_into(tcp::acceptor& listener, std::string state,
                                 std::shared_ptr<std::optional<Outcome>> out) {
  // The acceptor is held by reference, so it must outlive the task running this coroutine. `out`
  // is shared instead, so a test can still read it after the task has ended.
  auto r = co_await oauth::handle_callbacks(listener, std::move(state));
  // Reached only when handle_callbacks returns by itself. An aborted task leaves the optional
  // empty, which is how a test tells "stopped" from "ended with an error".
  out->emplace(std::move(r));
}

// The three escaped bytes are the UTF-8 form of one dash. Pages carrying this text are therefore
// longer in bytes than in characters, which matters for their Content-Length.
const std::string kMismatch = "state mismatch \xE2\x80\x94 the callback does not belong to this authorization attempt";

// A missing parameter gives nullopt and a present but empty one gives "", and the callers depend
// on the difference: an empty `error` still counts as an error.
TEST(QueryParam, DecodingAndLookup) {
  struct Case {
    std::string url;
    std::string name;
    std::optional<std::string> value;
  };
  // Taking "/callback?x=1?state=s" as an example: the query is all that follows the first "?",
  // that is "x=1?state=s". It has no "&", so it is one piece, split at its first "=" into "x" and
  // "1?state=s", and no `state` exists. A "%" without two hex digits after it stays as written
  // instead of failing the lookup.
  const Case cases[] = {
      {"/callback?code=abc&state=xyz", "state", "xyz"},
      {"http://127.0.0.1:9/callback?code=abc", "code", "abc"},
      {"/callback", "code", std::nullopt},
      {"/callback?code=abc", "state", std::nullopt},
      {"/callback?a=%2B", "a", "+"},
      {"/callback?a=x+y", "a", "x y"},
      {"/callback?a=%41%62", "a", "Ab"},
      {"/callback?a=%4", "a", "%4"},      // one character after "%" at the end
      {"/callback?a=%zz1", "a", "%zz1"},  // not both hexadecimal
      {"/callback?a=%4g", "a", "%4g"},
      {"/callback?a=100%", "a", "100%"},
      {"/callback?a=%e2%80%94", "a", "\xE2\x80\x94"},  // either case of hex digits
      {"/callback?a=%ff", "a", "\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
      {"/callback?%73tate=x&state=y", "state", "y"},   // names are not decoded
      {"/callback?code=a#state=x", "state", std::nullopt},
      {"/callback?code=a#x&state=x", "state", std::nullopt},
      {"/callback?&&code=a&&state=s", "state", "s"},  // empty pieces are skipped
      {"/callback?state=first&state=second", "state", "first"},
      {"/callback?state", "state", ""},
      {"/callback?state=", "state", ""},
      {"/callback?x=1?state=s", "x", "1?state=s"},  // only the first "?" starts the query
      {"/callback?x=1?state=s", "state", std::nullopt},
      {"/callback?a=b=c", "a", "b=c"},
      {"/callback?State=x", "state", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::query_param(c.url, c.name), c.value) << c.url;
}

TEST(RequestTarget, SecondFieldOfTheFirstLine) {
  struct Case {
    std::string head;
    std::optional<std::string> target;
  };
  // The method is not checked here, only skipped as the first field. A version is not needed
  // either, and a bare "\n" ends the line as well as "\r\n". Bytes that are not UTF-8 turn into
  // U+FFFD, as they do in query values.
  const Case cases[] = {
      {"GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=a"},
      {"POST /callback HTTP/1.1\r\n\r\n", "/callback"},
      {"GET   \t/x  HTTP/1.1\n", "/x"},
      {"GET /only-two-fields", "/only-two-fields"},
      {"GET\r\n/x HTTP/1.1\r\n\r\n", std::nullopt},  // the target must be on the first line
      {"GET\r\n\r\n", std::nullopt},
      {"\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n", "/nbsp"},  // Unicode white space separates too
      {"GET /a\xFF" "b HTTP/1.1\r\n", "/a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::request_target(c.head), c.target) << c.head;
  // A line end alone does not finish the head; the blank line after it does.
  EXPECT_FALSE(oauth::head_complete("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(oauth::head_complete("GET / HTTP/1.1\r\n\r\n"));
  // 8192 bytes count as complete even without a blank line, so a client that never ends its head
  // cannot keep the listener reading for ever.
  EXPECT_TRUE(oauth::head_complete(std::string(8192, 'a')));
}

// What one target means for a sign-in that issued "s1": "code:state", "end:message" (the
// sign-in fails) or "retry:message" (answered, listener goes on).
std::string meaning(const std::string& target) {
  // The result is flattened to one string so that a table row can state the kind of outcome and
  // its exact text together.
  auto r = oauth::parse_callback_query(target, "s1");
  if (r) return "code:" + r->code + ":" + r->state;
  return (r.error().retryable ? "retry:" : "end:") + r.error().message;
}

TEST(CallbackQuery, OnlyTheExpectedStateEndsTheSignIn) {
  struct Case {
    std::string target;
    std::string meaning;
  };
  // The rows also fix the order of the checks. Without an error, the code is looked at before the
  // state, so "/callback", which lacks both, reports the missing code. With an error present the
  // code is ignored, but the state must still match first: "error=access_denied&state=s2" is only
  // a retry, while the same error with "s1" ends the sign-in.
  const Case cases[] = {
      {"/callback?code=c1&state=s1", "code:c1:s1"},
      {"/callback?state=s1&code=c%2B1", "code:c+1:s1"},
      {"/callback?code=&state=s1", "retry:callback is missing the authorization code"},
      {"/callback?state=s1", "retry:callback is missing the authorization code"},
      {"/callback", "retry:callback is missing the authorization code"},
      {"/callback?code=c1", "retry:callback is missing the state parameter"},
      {"/callback?code=c1&state=", "retry:callback is missing the state parameter"},
      {"/callback?code=c1&state=s2", "retry:" + kMismatch},
      {"/callback?code=c1&state=S1", "retry:" + kMismatch},
      {"/callback?code=c1&state=s1x", "retry:" + kMismatch},
      // A provider error ends the sign-in only with the expected state.
      {"/callback?error=access_denied&error_description=User+cancelled&state=s1",
       "end:authorization was denied in the browser (User cancelled)"},
      {"/callback?error=access_denied&state=s1", "end:authorization was denied in the browser"},
      {"/callback?error=access_denied&error_description=&state=s1", "end:authorization was denied in the browser"},
      {"/callback?error=server_error&error_description=a%20b&state=s1", "end:authorization failed: server_error (a b)"},
      {"/callback?error=&code=c1&state=s1", "end:authorization failed: "},  // the error wins, even empty
      {"/callback?error&code=c1&state=s1", "end:authorization failed: "},
      {"/callback?error=access_denied", "retry:callback is missing the state parameter"},
      {"/callback?error=access_denied&state=", "retry:callback is missing the state parameter"},
      {"/callback?error=access_denied&state=s2", "retry:" + kMismatch},
      {"/callback?error=access_denied&code=c1&state=s2", "retry:" + kMismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(meaning(c.target), c.meaning) << c.target;
}

// The input already contains "&amp;", which must come out as "&amp;amp;". Were "&" replaced after
// "<", the new "&lt;" would be escaped again into "&amp;lt;". Double quotes stay as they are,
// since the message stands in element text and not in an attribute.
TEST(CallbackPages, TheFailurePageEscapesEachCharacterOnce) {
  EXPECT_EQ(oauth::error_page("a<b>&c \"q\" &amp;"),
            "<html><body><h3>Authorization failed</h3><p>a&lt;b&gt;&amp;c \"q\" &amp;amp;</p>"
            "<p>Return to MCP Zarvo and try again.</p></body></html>");
}

// Serves a real loopback listener on the runtime and talks to it as a browser would.
class Listener : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. The acceptor takes its executor from `rt`, so `rt`
  // has to stay declared before it.
  Listener() : acceptor(rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  // The serving coroutine refers to `acceptor`, so it must have stopped before the members are
  // destroyed; abort alone only asks for that, and the wait makes sure of it.
  ~Listener() override {
    task.abort();
    task.wait();
  }

  void serve(std::string expected_state) {
    task = rt::spawn(rt.executor(), serve_into(acceptor, std::move(expected_state), outcome));
  }

  // Only blocking calls are made on this socket, so `client_io` never needs to run. The acceptor
  // listens from its construction on, so a connection made before the coroutine accepts just waits
  // in the backlog.
  tcp::socket connect() {
    tcp::socket s(client_io);
    s.connect(acceptor.local_endpoint());
    return s;
  }
  // Everything the listener writes until it closes.
  static std::string read_to_end(tcp::socket& s) {
    std::string all;
    boost::system::error_code ec;
    // Without a completion condition the read goes on until an error, normally end of file. The
    // error is dropped, so a reset connection also returns just what had arrived, possibly "".
    asio::read(s, asio::dynamic_buffer(all), ec);
    return all;
  }
  std::string send(const std::string& request) {
    tcp::socket s = connect();
    asio::write(s, asio::buffer(request));
    return read_to_end(s);
  }
  std::string get(const std::string& target, const std::string& method = "GET") {
    return send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
  }
  // A failed EXPECT does not stop the test, so the throw keeps an empty optional from being
  // dereferenced when the task timed out or ended without a result.
  const Outcome& finished() {
    EXPECT_TRUE(task.wait_for(10s));
    if (!*outcome) throw std::runtime_error("the listener ended without an outcome");
    return **outcome;
  }

  static std::string answer(const std::string& status, const std::string& body) {
    // The tests compare whole answers, so the order and spelling of these headers count. The
    // length is in bytes, as std::string::size gives it.
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // The message goes in unescaped: a caller expecting special characters on the page has to pass
  // them already escaped.
  static std::string failure(const std::string& message) {
    return answer("400 Bad Request", "<html><body><h3>Authorization failed</h3><p>" + message +
                                         "</p><p>Return to MCP Zarvo and try again.</p></body></html>");
  }

  rt::Runtime rt{2};
  asio::io_context client_io;
  tcp::acceptor acceptor;
  std::shared_ptr<std::optional<Outcome>> outcome = std::make_shared<std::optional<Outcome>>();
  rt::AbortHandle task;
};

// Each request uses a connection of its own, and the listener has to survive all the refused ones
// before the good callback.
TEST_F(Listener, AnswersEveryRequestUntilTheCallbackWithTheExpectedState) {
  serve("s1");
  EXPECT_EQ(get("/favicon.ico"), "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: 44\r\nConnection: close\r\n\r\n"
                                 "<html><body><h3>Not found</h3></body></html>");
  EXPECT_EQ(get("/callback?code=c1&state=other"), failure(kMismatch));
  EXPECT_EQ(get("/callback?error=access_denied&state=other"), failure(kMismatch));
  EXPECT_EQ(get("/callback?error=access_denied"), failure("callback is missing the state parameter"));
  EXPECT_EQ(get("/callback?code=&state=s1"), failure("callback is missing the authorization code"));
  {
    tcp::socket silent = connect();  // closes without a request: no answer
    // Closing only the sending side gives the listener an end of input while this side can still
    // read, so an answer would be noticed.
    silent.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(read_to_end(silent), "");
  }
  // The head is complete but has no second field, so there is no target to answer and the
  // connection is just closed.
  EXPECT_EQ(send("NOTARGET\r\n\r\n"), "");
  // None of the requests so far may have ended the sign-in.
  EXPECT_FALSE(task.is_finished());

  // Neither the method nor the rest of the path after "/callback" matters, nor does the order of
  // the parameters. The "+" in the code becomes a space, as checked below.
  EXPECT_EQ(get("/callback/extra?state=s1&code=the+code", "POST"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 115\r\n"
            "Connection: close\r\n\r\n<html><body><h3>Authorized &mdash; you can return to MCP Zarvo.</h3>"
            "<p>This window can be closed.</p></body></html>");
  const Outcome& done = finished();
  // A fatal check, because the lines after it read the value.
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->code, "the code");
  EXPECT_EQ(done->state, "s1");
}

TEST_F(Listener, AProviderErrorWithTheExpectedStateEndsTheSignIn) {
  serve("s1");
  // The description is decoded first, "%3C%26%3E" to "<&>", and only then escaped for the page.
  EXPECT_EQ(get("/callback?error=access_denied&error_description=User+cancelled%3C%26%3E&state=s1"),
            failure("authorization was denied in the browser (User cancelled&lt;&amp;&gt;)"));
  const Outcome& done = finished();
  ASSERT_FALSE(done);
  // The caller gets the decoded text without HTML escapes, since those belong to the page alone.
  EXPECT_EQ(done.error(), "authorization was denied in the browser (User cancelled<&>)");
}

// A code and the right state are both there, yet the empty `error` must end the sign-in instead of
// yielding credentials.
TEST_F(Listener, AnEmptyErrorWinsOverAGoodCode) {
  serve("s1");
  EXPECT_EQ(get("/callback?error=&code=c1&state=s1"), failure("authorization failed: "));
  const Outcome& done = finished();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "authorization failed: ");
}

TEST_F(Listener, AHeadWithoutItsEndIsAnsweredFromTheFirst8KiB) {
  serve("s1");
  tcp::socket s = connect();
  // As long as the limit, never finished, and the sending side stays open. (Not longer:
  // closing a socket with unread input resets the connection, and the answer with it.)
  std::string head = "GET /callback?code=c1&state=s1 HTTP/1.1\r\nX-Long: ";
  // Pads the head with "a" up to exactly 8192 bytes, the size at which it counts as complete. The
  // request line lies well within that, so the target can still be read.
  head.resize(8192, 'a');
  asio::write(s, asio::buffer(head));
  EXPECT_TRUE(read_to_end(s).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(finished());
}

TEST_F(Listener, AFailedAcceptEndsTheSignIn) {
  // Opened but never told to listen, so accepting on it fails with EINVAL, number 22 on Linux. The
  // failure has to arrive as an outcome and not as an exception out of the coroutine.
  tcp::acceptor not_listening(rt.executor());
  not_listening.open(tcp::v4());
  auto out = std::make_shared<std::optional<Outcome>>();
  auto t = rt::spawn(rt.executor(), serve_into(not_listening, "s1", out));
  // The task refers to the local acceptor, so its end is awaited before anything else is looked
  // at.
  ASSERT_TRUE(t.wait_for(10s));
  ASSERT_TRUE(*out && !**out);
  EXPECT_EQ((**out).error(), "loopback accept failed: Invalid argument (os error 22)");
}

TEST_F(Listener, StoppingItDropsAConnectionInProgressUnanswered) {
  serve("s1");
  EXPECT_TRUE(get("/favicon.ico").starts_with("HTTP/1.1 404"));  // the listener is up and waiting
  tcp::socket s = connect();
  asio::write(s, asio::buffer(std::string("GET /callback?code=c1")));  // a head that never ends
  task.abort();
  EXPECT_TRUE(task.wait_for(10s));
  // handle_callbacks never returned, so serve_into stored nothing.
  EXPECT_FALSE(*outcome);
  // Should the abort have come before the accept, the connection still waits in the
  // backlog; closing the port ends it there, unanswered as well.
  acceptor.close();
  EXPECT_EQ(read_to_end(s), "");
}

// The browser's whole trip: the authorization URL, the fixture's redirect to the
// listener, the page the browser shows, and the code exchanged by the library.
class BrowserSignIn : public ::testing::Test {
 protected:
  // Follows the authorization URL like a browser; returns the page it ends on.
  std::pair<unsigned, std::string> browse(const std::string& address) {
    http::Request get;
    get.url = *http::Url::parse(address);
    // Blocks until the last page of the redirects has come. The listener must therefore be serving
    // before this is called, or its connection would wait in the backlog unanswered.
    auto r = rt.block_on(client->send(std::move(get)));
    if (!r) throw std::runtime_error(r.error());
    return {(*r)->status(), *rt.block_on((*r)->read_all())};
  }

  rt::Runtime rt{2};
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>(rt.executor());
  tcp::acceptor listener{rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Reads the port the system chose, so it must stay declared after `listener`.
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/callback";
};

TEST_F(BrowserSignIn, TheCodeArrivesAndIsExchanged) {
  testing_support::NodeServer server(rt.executor(), "oauth_server.mjs");
  auto a = oauth2::Authorizer::create(client, server.url());
  ASSERT_TRUE(a) << a.error();
  auto url = rt.block_on(a->start_authorization(redirect_uri, "MCP Zarvo"));
  ASSERT_TRUE(url) << url.error();
  // The state is made while the authorization URL is built, and the URL is where the test learns
  // it; the listener needs that value to recognise its own callback.
  auto state = oauth::query_param(*url, "state");
  ASSERT_TRUE(state);

  auto out = std::make_shared<std::optional<Outcome>>();
  auto task = rt::spawn(rt.executor(), serve_into(listener, *state, out));
  auto [status, page] = browse(*url);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(page, std::string(oauth::kSuccessPage));
  ASSERT_TRUE(task.wait_for(10s));
  ASSERT_TRUE(*out && **out);
  // The listener only collects the code and state. Credentials come from this second step, made on
  // the same authorizer that started the sign-in.
  auto exchanged = rt.block_on(a->handle_callback((**out)->code, (**out)->state));
  ASSERT_TRUE(exchanged) << exchanged.error();
  EXPECT_TRUE(a->authorized());
}

TEST_F(BrowserSignIn, ADenialInTheBrowserEndsTheSignInWithTheProvidersWords) {
  // This setting makes the fixture redirect back with an error instead of a code.
  testing_support::NodeServer server(rt.executor(), "oauth_server.mjs", {{"FIXTURE_AUTHORIZE_ERROR", "access_denied"}});
  auto a = oauth2::Authorizer::create(client, server.url());
  ASSERT_TRUE(a) << a.error();
  auto url = rt.block_on(a->start_authorization(redirect_uri, "MCP Zarvo"));
  ASSERT_TRUE(url) << url.error();

  auto out = std::make_shared<std::optional<Outcome>>();
  auto task = rt::spawn(rt.executor(), serve_into(listener, *oauth::query_param(*url, "state"), out));
  auto [status, page] = browse(*url);
  EXPECT_EQ(status, 400u);
  // The page and the outcome below carry the same message, so the user and the caller are told the
  // same reason.
  EXPECT_EQ(page, oauth::error_page("authorization was denied in the browser (User cancelled)"));
  ASSERT_TRUE(task.wait_for(10s));
  ASSERT_TRUE(*out && !**out);
  EXPECT_EQ((**out).error(), "authorization was denied in the browser (User cancelled)");
}

}  // namespace
