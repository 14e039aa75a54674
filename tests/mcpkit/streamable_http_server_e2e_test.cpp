// The server transport behind the real HTTP server on 127.0.0.1: the SDK's own client
// drives whole sessions; raw requests show the exact statuses and what a hostile client
// can make the server hold.
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <mutex>

#include "http_listener.hpp"
#include "io_run.hpp"
#include "mcpkit/child_process.hpp"
#include "mcpkit/streamable_http_server.hpp"
#include "support/sdk_client_driver.hpp"
#include "support/fixtures.hpp"
#include "test_tools.hpp"

namespace {

using namespace mcpkit;
namespace asio = boost::asio;
using asio::awaitable;
using mcpkit_testing::HttpListener;
using mcpkit_testing::Tools;
using mcpkit_testing::within_limit;
using testing_support::SdkClientDriver;
using namespace std::chrono_literals;

// One service behind the listener at a time; replacing it is the proxy's restart.
struct Endpoint {
  // The service is made before the listener, because the listener's handler calls current() and
  // must find a service on its first request.
  explicit Endpoint(rt::Runtime& rt, StreamableHttpServerConfig base = {}) : rt_(rt), base_(std::move(base)) {
    replace();
    // The service is looked up for each request, not captured once, so requests that arrive after
    // replace() reach the new one on the same port.
    listener.emplace(rt, [this](http::ServerRequest r) { return current()->handle(std::move(r)); });
  }
  // The listener goes first so that no new request can reach the service while its token is being
  // cancelled.
  ~Endpoint() {
    listener.reset();
    std::lock_guard lock(mutex);
    stop.cancel();
  }
  // Returns a copy of the pointer taken under the lock. A request still running on the old service
  // keeps that object alive while replace() swaps in another.
  std::shared_ptr<StreamableHttpService> current() {
    std::lock_guard lock(mutex);
    return service;
  }
  // Cancels the old token, which ends the old service's sessions, then makes a fresh one: a
  // service given a cancelled token would answer 503 to every initialize. base_ is copied, not
  // moved, so that each replacement starts from the same settings.
  void replace() {
    std::lock_guard lock(mutex);
    stop.cancel();
    stop = rt::CancelToken();
    auto config = base_;
    config.cancel = stop;
    service = std::make_shared<StreamableHttpService>(rt_.executor(), config,
                                                      [] { return std::make_shared<Tools>(); });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener->port()) + "/mcp"; }

  // Held by reference, so the runtime must outlive the Endpoint; the tests declare it first for
  // that reason.
  rt::Runtime& rt_;
  StreamableHttpServerConfig base_;
  std::mutex mutex;
  rt::CancelToken stop;
  std::shared_ptr<StreamableHttpService> service;
  // Optional because it can only be built in the constructor's body, once the service exists.
  std::optional<HttpListener> listener;
};

struct SdkClient : ::testing::Test {
  // The driver's first line: connected, with a session id and this server's name.
  json connected(SdkClientDriver& driver) {
    // Takes exactly one line from the driver, so it must be called where a "connected" step is
    // due. The checks don't stop the test; the line is returned either way.
    auto line = driver.next();
    EXPECT_EQ(line["step"], "connected") << line.dump();
    EXPECT_FALSE(line.value("session", "").empty()) << line.dump();
    EXPECT_EQ(line["server"]["name"], "test");
    return line;
  }
  // Declared before endpoint, which takes a reference to it: members are built in this order and
  // destroyed in reverse.
  rt::Runtime rt{4};
  Endpoint endpoint{rt};
};

TEST_F(SdkClient, ASessionFromInitializeToDelete) {
  SdkClientDriver driver(rt, endpoint.url(), "basic");
  connected(driver);
  EXPECT_EQ(endpoint.current()->session_count(), 1u);
  // The driver reports one JSON object per step and next() takes them in turn, so these
  // expectations must stay in the order of the script.
  EXPECT_EQ(driver.next(), (json{{"step", "tools"}, {"names", {"echo"}}}));
  EXPECT_EQ(driver.next(), (json{{"step", "echo"}, {"text", R"({"a":1})"}}));
  // Asked over the GET stream, answered by the SDK client's roots handler.
  EXPECT_EQ(driver.next(), (json{{"step", "ask"}, {"text", R"({"roots":[{"uri":"file:///driver"}]})"}}));
  // One "tell" call gives two steps: the tool's own result, then the log notification the tool
  // sent with the same data.
  EXPECT_EQ(driver.next(), (json{{"step", "tell"}, {"text", R"({"n":2})"}}));
  EXPECT_EQ(driver.next(), (json{{"step", "notification"}, {"params", {{"level", "info"}, {"data", {{"n", 2}}}}}}));
  EXPECT_EQ(driver.next()["step"], "terminated");
  // Checked only after "terminated" has been read, when the client's DELETE has taken effect.
  EXPECT_EQ(endpoint.current()->session_count(), 0u);
  EXPECT_EQ(driver.exit_code(), 0);
}

TEST_F(SdkClient, ReinitialisesAfterTheServiceIsReplaced) {
  SdkClientDriver driver(rt, endpoint.url(), "reinit");
  auto first = connected(driver);
  // Keeps the first service alive past the swap, so that its session count can still be read.
  auto old = endpoint.current();
  endpoint.replace();
  EXPECT_EQ(old->session_count(), 0u);
  // Sent only after the swap: the driver's next request then carries a session id the new service
  // doesn't know, hence the 404 and a second "connected" line.
  driver.say("go");
  EXPECT_EQ(driver.next(), (json{{"step", "refused"}, {"code", 404}}));
  auto second = connected(driver);
  EXPECT_NE(second["session"], first["session"]);
  EXPECT_EQ(driver.next(), (json{{"step", "echo"}, {"text", R"({"b":2})"}}));
  EXPECT_EQ(driver.next()["step"], "terminated");
  EXPECT_EQ(endpoint.current()->session_count(), 0u);
  EXPECT_EQ(driver.exit_code(), 0);
}

// A raw HTTP/1.x exchange on its own socket; reads until the server closes or `until`
// appears. A receive time-out turns a hang into a failure.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Returns all bytes received since the connection opened, not just the new ones. It also returns
  // when the read fails or the server closes, so a caller must check that the marker is really
  // there.
  std::string read_until(const std::string& until = {}) {
    boost::system::error_code ec;
    char chunk[65536];
    // The whole buffer is searched again after each read, so a marker split between two chunks is
    // still found.
    while (until.empty() || received_.find(until) == std::string::npos) {
      std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      received_.append(chunk, n);
    }
    return received_;
  }
  // "HTTP/1.1 " is 9 characters, so in "HTTP/1.1 200 OK" the code is the 3 at offset 9. A reply
  // too short to hold one gives 0, which matches no expected status.
  static unsigned status(const std::string& reply) {
    return reply.size() > 12 ? static_cast<unsigned>(std::stoi(reply.substr(9, 3))) : 0;
  }
  // The bytes after the first blank line, as they came: any transfer framing is left in.
  static std::string body(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string received_;
};

// host_line and extra are pasted in as whole header lines, so each must end with its own CRLF.
// "Connection: close" lets read_until() without a marker finish.
std::string post_bytes(const std::string& host_line, const std::string& body, const std::string& extra = {}) {
  return "POST /mcp HTTP/1.1\r\n" + host_line + "Accept: application/json, text/event-stream\r\n" +
         "Content-Type: application/json\r\nConnection: close\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})";

TEST(RawHttp, HostOriginAndBodyRefusalsOverTheWire) {
  rt::Runtime rt{4};
  Endpoint endpoint(rt);
  const auto port = std::to_string(endpoint.listener->port());
  struct Case {
    std::string what;
    std::string bytes;
    unsigned status;
    std::string body;  // exact, or what a JSON body holds
  };
  // 200,000 bytes that nest 100,000 arrays: well formed, so the refusal is for depth, not syntax.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The "huge body" case declares 100,000,000 bytes but sends one. The 413 must come from the
  // declared length, since the rest never arrives.
  std::vector<Case> cases{
      {"HTTP/1.0 without Host",
       "POST /mcp HTTP/1.0\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
       "Content-Length: " + std::to_string(kInitialize.size()) + "\r\n\r\n" + kInitialize,
       400, "Bad Request: missing Host header"},
      {"Host not UTF-8", post_bytes("Host: local\xFFhost\r\n", kInitialize), 400,
       "Bad Request: Invalid Host header encoding"},
      {"Host malformed", post_bytes("Host: localhost:99999\r\n", kInitialize), 400, "Bad Request: Invalid Host header"},
      {"Host foreign", post_bytes("Host: evil.example:" + port + "\r\n", kInitialize), 403,
       "Forbidden: Host header is not allowed"},
      {"Origin foreign", post_bytes("Host: localhost\r\n", kInitialize, "Origin: http://evil.example\r\n"), 403,
       "Forbidden: Origin header is not allowed"},
      {"Origin null", post_bytes("Host: localhost\r\n", kInitialize, "Origin: null\r\n"), 403,
       "Forbidden: Origin header is not allowed"},
      {"deep nesting", post_bytes("Host: localhost\r\n", deep), 400, "\"code\":-32700"},
      {"bad JSON", post_bytes("Host: localhost\r\n", "{\"jsonrpc\""), 400, "\"code\":-32700"},
      {"huge body",
       "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
       "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{",
       413, ""},
  };
  for (auto& c : cases) {
    RawClient client(endpoint.listener->port());
    client.send(c.bytes);
    auto reply = client.read_until();
    EXPECT_EQ(RawClient::status(reply), c.status) << c.what << ": " << reply.substr(0, 200);
    // An expected body that starts with a quote is a fragment to look for in the JSON; other
    // non-empty ones must match exactly, and an empty one is not checked.
    if (c.body.rfind("\"", 0) == 0) {
      EXPECT_NE(RawClient::body(reply).find(c.body), std::string::npos) << c.what;
    } else if (!c.body.empty()) {
      EXPECT_EQ(RawClient::body(reply), c.body) << c.what;
    }
  }
  EXPECT_EQ(endpoint.current()->session_count(), 0u);
  // An IPv6 literal, upper case without a port, and a name with a port all pass. The Origin's
  // port, 5173, need not be the listener's.
  for (std::string host : {"[::1]:" + port, std::string("LOCALHOST"), "localhost:" + port}) {
    RawClient client(endpoint.listener->port());
    client.send(post_bytes("Host: " + host + "\r\n", kInitialize, "Origin: http://localhost:5173\r\n"));
    auto reply = client.read_until("\"serverInfo\"");
    EXPECT_EQ(RawClient::status(reply), 200u) << host;
  }
  // The three clients' sockets are closed by now, yet their sessions remain: a session isn't tied
  // to the connection that opened it.
  EXPECT_EQ(endpoint.current()->session_count(), 3u);
}

TEST(RawHttp, AGetStreamNobodyReadsIsCutAndTheSessionGoesOn) {
  rt::Runtime rt{4};
  StreamableHttpServerConfig config;
  config.max_unwritten_bytes = 64 * 1024;
  Endpoint endpoint(rt, config);
  RawClient init(endpoint.listener->port());
  init.send(post_bytes("Host: localhost\r\n", kInitialize));
  auto reply = init.read_until("\"serverInfo\"");
  auto at = reply.find("Mcp-Session-Id: ");
  ASSERT_NE(at, std::string::npos) << reply;
  // 16 is the length of "Mcp-Session-Id: "; the id is the 36 characters after it.
  std::string session = reply.substr(at + 16, 36);
  const std::string session_line = "Mcp-Session-Id: " + session + "\r\n";

  // Opens the GET stream, reads its head, then reads nothing more.
  RawClient stalled(endpoint.listener->port());
  // This socket stays open to the end of the test, so the stream is cut for its unread bytes and
  // not for a disconnect.
  stalled.send("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n" + session_line + "\r\n");
  EXPECT_EQ(RawClient::status(stalled.read_until("\r\n\r\n")), 200u);

  // 2,000 messages of 16 KB: far more than the socket, the HTTP server and the stream hold.
  RawClient caller(endpoint.listener->port());
  // 2000 × 16384 is 32,768,000 bytes, against a bound of 65,536.
  std::string flood = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"flood",)"
                      R"("arguments":{"count":2000,"size":16384}}})";
  caller.send(post_bytes("Host: localhost\r\n", flood, session_line));
  // The call's answer arriving shows that the tool wasn't blocked by the reader that stopped.
  EXPECT_NE(caller.read_until("\"id\":7").find("\"id\":7"), std::string::npos);

  // The stalled stream was cut: a new GET stream may open, and the session still answers.
  RawClient again(endpoint.listener->port());
  // A second GET stream gets 409 while the first is open, so a 200 here proves the first has
  // ended.
  again.send("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n" + session_line + "\r\n");
  EXPECT_EQ(RawClient::status(again.read_until("\r\n\r\n")), 200u);
  RawClient ping(endpoint.listener->port());
  ping.send(post_bytes("Host: localhost\r\n", R"({"jsonrpc":"2.0","id":8,"method":"ping"})", session_line));
  EXPECT_NE(ping.read_until("\"id\":8").find("\"result\":{}"), std::string::npos);
  EXPECT_EQ(endpoint.current()->session_count(), 1u);
}

// curl's whole output (-i: the head too) for one request.
std::string curl(rt::Runtime& rt, std::vector<std::string> args) {
  ProcessSpec launch;
  launch.program = "curl";
  launch.args = std::move(args);
  auto child = ChildProcess::spawn(rt.executor(), launch);
  // A curl that can't be started fails the test with the reason, instead of looking like an empty
  // reply.
  if (!child) throw std::runtime_error(child.error().message);
  std::unique_ptr<ChildProcess> process = std::move(*child);
  // The coroutine uses its lambda's captures by reference. That holds because block_on finishes
  // within this same expression, before the temporary lambda is destroyed.
  return rt.block_on(within_limit([&]() -> awaitable<std::string> {
    std::string out;
    char chunk[4096];
    for (;;) {
      // as_tuple hands back the error beside the byte count instead of throwing, so the end of the
      // pipe is an ordinary exit from the loop and bytes that came with it are kept.
      auto [ec, n] = co_await process->stdout_pipe().async_read_some(asio::buffer(chunk),
                                                                    asio::as_tuple(asio::use_awaitable));
      out.append(chunk, n);
      if (ec) break;
    }
    (void)co_await process->wait();
    co_return out;
  }()));
}

TEST(Curl, InitializeAndRefusalsOverH2cAndHttp11) {
  rt::Runtime rt{4};
  Endpoint endpoint(rt);
  const std::string url = endpoint.url();
  // version is the curl option that picks the protocol; extra holds further options, placed before
  // the URL.
  auto post = [&](std::string version, std::vector<std::string> extra) {
    std::vector<std::string> args{"-s", "-i", version, "-X", "POST", "-H", "Accept: application/json, text/event-stream",
                                  "-H", "Content-Type: application/json", "--data-binary", kInitialize};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return curl(rt, args);
  };
  auto h2 = post("--http2-prior-knowledge", {});
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(h2.rfind("HTTP/2 200", 0), 0u) << h2;
  EXPECT_NE(h2.find("mcp-session-id: "), std::string::npos) << h2;
  // Nothing comes before the answer: it is the JSON body.
  EXPECT_NE(h2.find("content-type: application/json"), std::string::npos) << h2;
  // The match includes the order of the keys and the brace straight after the blank line, so a
  // change in how answers are serialised breaks it.
  EXPECT_NE(h2.find("\r\n\r\n{\"id\":0,\"jsonrpc\":\"2.0\",\"result\""), std::string::npos) << h2;

  // Over HTTP/2 curl sends a given Host header as the :authority field, so this checks the same
  // refusal by that path.
  auto foreign = post("--http2-prior-knowledge", {"-H", "Host: evil.example"});
  EXPECT_EQ(foreign.rfind("HTTP/2 403", 0), 0u) << foreign;
  EXPECT_NE(foreign.find("\r\n\r\nForbidden: Host header is not allowed"), std::string::npos) << foreign;

  auto h1 = post("--http1.1", {"-H", "Host: LOCALHOST"});
  EXPECT_EQ(h1.rfind("HTTP/1.1 200", 0), 0u) << h1;
  auto put = curl(rt, {"-s", "-i", "--http1.1", "-X", "PUT", url});
  EXPECT_EQ(put.rfind("HTTP/1.1 405", 0), 0u) << put;
  EXPECT_NE(put.find("Allow: GET, POST, DELETE"), std::string::npos) << put;
  // The two accepted initialize requests, one per protocol version; the foreign host and the PUT
  // opened nothing.
  EXPECT_EQ(endpoint.current()->session_count(), 2u);
}

}  // namespace
