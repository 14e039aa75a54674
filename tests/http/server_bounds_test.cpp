// Hostile peers against the server's bounds: silent and trickling clients, a flood of idle
// connections, bodies beyond the listener's budget, and an HTTP/2 peer that never reads.
// Deadlines are short here; each test measures how soon the server let go.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "h2_client.hpp"
#include "server_test_support.hpp"
#include "support/rss.hpp"

namespace {

using namespace std::chrono_literals;
using http_test::Child;
using http_test::Counter;
using http_test::RawClient;
using http_test::TestServer;
namespace h2 = http_test::h2;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Reads the body, answers "{n}:{body}" (413 or 400 with the reading's text when it fails);
// "/hold" then waits for `release` before answering.
struct BodyHandler {
  std::shared_ptr<Counter> calls = std::make_shared<Counter>();
  std::shared_ptr<Counter> read = std::make_shared<Counter>();
  rt::CancelToken release;
  http::RequestHandler handler() {
    auto calls_seen = calls;
    auto read_seen = read;
    auto released = release;
    return [=](http::ServerRequest r) -> awaitable<http::ServerResponse> {
      calls_seen->add();
      auto body = co_await r.body->read_all();
      read_seen->add();
      if (!body) {
        unsigned status = body.error().kind == http::BodyError::Kind::too_large ? 413 : 400;
        auto refused = http::ServerResponse::with_body(status, "text/plain", body.error().text);
        co_return refused;
      }
      if (r.target == "/hold") co_await released.cancelled();
      co_return http::ServerResponse::with_body(200, "text/plain", std::to_string(body->size()) + ":" + *body);
    };
  }
};

std::string post(std::string_view path, std::size_t length, bool close = true) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Sends `piece` every `pause` until the server answers or closes, at most `pieces` times;
// then reads what it has to say. The time from the first byte to the server's word.
std::chrono::milliseconds trickle(RawClient& client, std::string_view head, std::string_view piece, int pieces,
                                  std::chrono::milliseconds pause) {
  auto start = Clock::now();
  client.send(head);
  for (int i = 0; i < pieces; ++i) {
    if (client.heard_within(pause)) break;
    client.send(piece);
  }
  client.read_to_close();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

const http::ServerLimits kShort{.head_timeout = 400ms,
                                .idle_timeout = 60s,
                                .io_timeout = 30s,
                                .body_timeout = 600ms,
                                .min_body_rate = 1024 * 1024};

struct SlowPeer {
  const char* name;
  std::string head;   // sent first
  std::string piece;  // then this, every 100 ms, 100 times over
  std::string answer_starts;  // what the server says before it closes ("" for nothing)
};

class SlowPeers : public ::testing::TestWithParam<SlowPeer> {};

// Each wait for a byte is well within io_timeout, so only the overall deadlines can end them.
TEST_P(SlowPeers, AreLetGoByTheOverallDeadlines) {
  BodyHandler body;
  TestServer server(body.handler(), kShort);
  RawClient client(server.port());
  auto took = trickle(client, GetParam().head, GetParam().piece, 100, 100ms);
  EXPECT_LT(took, 3s) << "held for " << took.count() << " ms";
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(client.received().substr(0, GetParam().answer_starts.size()), GetParam().answer_starts)
      << client.received();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowPeers,
    ::testing::Values(SlowPeer{"silent", "", "", ""},
                      SlowPeer{"head_trickled", "GET / HTTP/1.1\r\n", "X: y\r\n", ""},
                      SlowPeer{"body_trickled", post("/", 1000), "x", "HTTP/1.1 400 Bad Request"},
                      SlowPeer{"chunked_body_trickled",
                               "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                               "1\r\nx\r\n", "HTTP/1.1 400 Bad Request"}),
    [](const auto& info) { return std::string(info.param.name); });

// HTTP/2: a request body sent one byte a frame; the handler's read fails by the deadline.
TEST(SlowPeers, Http2BodyTrickledFailsByTheDeadline) {
  BodyHandler body;
  TestServer server(body.handler(), kShort);
  RawClient client(server.port());
  // POST (static index 3), http, "/", :authority; no END_STREAM: a body follows.
  std::string block = "\x83\x86\x84\x41";
  block += char(1);
  block += "h";
  client.send(std::string(h2::kPreface) + h2::frame(h2::SETTINGS, 0, 0, "") +
              h2::frame(h2::HEADERS, h2::END_HEADERS, 1, block));
  auto start = Clock::now();
  for (int i = 0; i < 100 && body.read->value() == 0; ++i) {
    client.send(h2::frame(h2::DATA, 0, 1, "x"));
    std::this_thread::sleep_for(100ms);
  }
  auto took = Clock::now() - start;
  EXPECT_EQ(body.read->value(), 1);
  EXPECT_LT(took, 3s);
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return std::any_of(got.begin(), got.end(), [](const h2::Frame& f) { return f.type == h2::DATA && f.stream == 1; });
  });
  auto answer = std::find_if(frames.begin(), frames.end(),
                             [](const h2::Frame& f) { return f.type == h2::DATA && f.stream == 1; });
  ASSERT_NE(answer, frames.end());
  EXPECT_EQ(answer->payload, "operation timed out");
}

// A flood of silent connections costs at most the cap: each one beyond it takes the place
// of the one idle longest, and a request still gets through.
TEST(ConnectionCap, TheOldestIdleConnectionGivesWay) {
  BodyHandler body;
  TestServer server(body.handler(), {.head_timeout = 60s}, {.max_connections = 3});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
  ASSERT_TRUE(server.accepted.wait_for(3));
  RawClient late(server.port());
  EXPECT_TRUE(idle[0]->read_to_close()) << "the oldest idle connection was kept";
  late.send(post("/", 2));
  late.send("ok");
  EXPECT_EQ(late.read_until("2:ok"), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
                                     "Connection: close\r\n\r\n2:ok");
  EXPECT_FALSE(idle[1]->heard_within(50ms)) << "a younger idle connection was closed";
  EXPECT_LE(server.open_slots(), 3u);
}

TEST(ConnectionCap, WhenEveryConnectionIsBusyANewOneIsRefused) {
  BodyHandler body;
  TestServer server(body.handler(), {}, {.max_connections = 2});
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(std::make_unique<RawClient>(server.port()));
    busy.back()->send(post("/hold", 1) + "a");
  }
  ASSERT_TRUE(body.read->wait_for(2));
  RawClient refused(server.port());
  EXPECT_TRUE(refused.read_to_close());
  EXPECT_EQ(refused.received(), "");
  EXPECT_TRUE(server.refused.wait_for(1));
  body.release.cancel();
  for (auto& c : busy) EXPECT_NE(c->read_until("1:a").find("200 OK"), std::string::npos);
  ASSERT_TRUE(server.ended.wait_for(2));
  RawClient again(server.port());
  again.send(post("/", 1) + "b");
  EXPECT_NE(again.read_until("1:b").find("200 OK"), std::string::npos);
}

struct BudgetCase {
  const char* name;
  std::vector<std::string> args;  // curl's, for the second body while the first is held
  std::string status_line;
  bool handler_runs;
};

class BodyBudget : public ::testing::TestWithParam<BudgetCase> {};

// 600 bytes are held by a first request; a second body of 600 does not fit in 1000.
TEST_P(BodyBudget, ABodyBeyondWhatIsLeftIsRefused) {
  BodyHandler body;
  TestServer server(body.handler(), {}, {.max_body_bytes_in_flight = 1000});
  RawClient holder(server.port());
  holder.send(post("/hold", 600) + std::string(600, 'a'));
  ASSERT_TRUE(body.read->wait_for(1));

  std::vector<std::string> argv{"curl", "-sS", "-i", "--max-time", "20"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.push_back("--data-binary");
  argv.push_back(std::string(600, 'b'));
  argv.push_back(server.url("/"));
  Child second(argv);
  ASSERT_EQ(second.finish(), 0);
  EXPECT_EQ(second.output().substr(0, GetParam().status_line.size()), GetParam().status_line) << second.output();
  EXPECT_EQ(body.calls->value(), GetParam().handler_runs ? 2 : 1);

  // Once the first is answered its bytes are free again.
  body.release.cancel();
  EXPECT_NE(holder.read_until(std::string(600, 'a')).find("200 OK"), std::string::npos);
  Child third({"curl", "-sS", "--max-time", "20", "--data-binary", std::string(600, 'c'), server.url("/")});
  ASSERT_EQ(third.finish(), 0);
  EXPECT_EQ(third.output(), "600:" + std::string(600, 'c'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyBudget,
    ::testing::Values(BudgetCase{"declared", {}, "HTTP/1.1 503", false},
                      BudgetCase{"chunked", {"-H", "Transfer-Encoding: chunked"}, "HTTP/1.1 413", true},
                      BudgetCase{"h2_declared", {"--http2-prior-knowledge"}, "HTTP/2 503", false},
                      BudgetCase{"h2_undeclared", {"--http2-prior-knowledge", "-H", "Content-Length:"}, "HTTP/2 413",
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// HTTP/2 GET of "/" with :authority, on `stream`.
std::string get(std::uint32_t stream) {
  std::string block = "\x82\x86\x84\x41";
  block += char(1);
  block += "h";
  return h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, stream, block);
}

const std::string kNoWindow = std::string(h2::kPreface) +
                              h2::frame(h2::SETTINGS, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6));

// A streamed body of `pieces` pieces of `size` bytes, each made only when pulled.
class Generated final : public http::BodyStream {
 public:
  Generated(std::shared_ptr<std::atomic<std::size_t>> pulled, std::size_t size, int pieces)
      : pulled_(std::move(pulled)), size_(size), left_(pieces) {}
  awaitable<std::optional<std::string>> next() override {
    if (left_-- <= 0) co_return std::nullopt;
    *pulled_ += size_;
    co_return std::string(size_, 'g');
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> pulled_;
  std::size_t size_;
  int left_;
};

// The peer's stream windows are 0: nothing of an answer can go out. No byte is taken for
// io_timeout, so the connection is cut, although a stream is open.
TEST(NeverReadingHttp2Peer, IsCutByTheWriteDeadline) {
  TestServer server(
      [](http::ServerRequest) -> awaitable<http::ServerResponse> {
        co_return http::ServerResponse::with_body(200, "text/plain", std::string(100000, 'w'));
      },
      {.io_timeout = 500ms});
  RawClient client(server.port());
  auto start = Clock::now();
  client.send(kNoWindow + get(1) + get(3));
  std::string ping = h2::frame(6, 0, 0, std::string(8, 'p'));
  // Pings get answers all along; they are no progress of the answers.
  for (int i = 0; i < 40 && !client.closed(); ++i) {
    client.send(ping);
    client.heard_within(100ms);
  }
  EXPECT_TRUE(client.read_to_close());
  auto took = Clock::now() - start;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
}

constexpr std::size_t kPiece = 128 * 1024;

// 40 streams of answers made as they are pulled: the server pulls no more than the
// connection's bound of unsent bytes (and a piece), not each stream's own bound. The answers
// start once all 40 requests are in: a stream opened while the bound is full is refused.
TEST(NeverReadingHttp2Peer, HoldsNoMoreThanTheConnectionsUnsentBound) {
  auto pulled = std::make_shared<std::atomic<std::size_t>>(0);
  auto calls = std::make_shared<Counter>();
  rt::CancelToken all_in;
  TestServer server(
      [pulled, calls, all_in](http::ServerRequest) -> awaitable<http::ServerResponse> {
        calls->add();
        co_await all_in.cancelled();
        http::ServerResponse response;
        response.stream = std::make_shared<Generated>(pulled, kPiece, 16);
        co_return response;
      },
      {.max_unsent_bytes = 1024 * 1024, .max_connection_unsent_bytes = 1024 * 1024});
  RawClient client(server.port());
  std::string requests = kNoWindow;
  for (std::uint32_t id = 1; id < 80; id += 2) requests += get(id);
  client.send(requests);
  ASSERT_TRUE(calls->wait_for(40));
  all_in.cancel();
  // Two PING round trips let the connection's strand run whatever else it would.
  for (char round = '1'; round <= '2'; ++round) {
    client.send(h2::frame(6, 0, 0, std::string(8, round)));
    h2::read_frames(client, [&](const std::vector<h2::Frame>& got) {
      return std::any_of(got.begin(), got.end(), [&](const h2::Frame& f) { return f.type == 6 && f.payload[0] == round; });
    });
  }
  EXPECT_LE(pulled->load(), 1024 * 1024 + kPiece);
}

// An answer built in full before the server pulls it, as a transport keeps the answer its
// client has not taken yet; counts the answers alive.
class BuiltAnswer final : public http::BodyStream {
 public:
  BuiltAnswer(std::string text, std::shared_ptr<std::atomic<int>> alive)
      : text_(std::move(text)), alive_(std::move(alive)) {
    ++*alive_;
  }
  ~BuiltAnswer() override { --*alive_; }
  awaitable<std::optional<std::string>> next() override {
    if (sent_) co_return std::nullopt;
    sent_ = true;
    co_return std::move(text_);
  }

 private:
  std::string text_;
  std::shared_ptr<std::atomic<int>> alive_;
  bool sent_ = false;
};

// 100 requests of 512 KiB, each answered with twice its size, from a client whose windows
// stay shut: the server takes no more bodies once its answers wait unsent, so only a few
// answers are ever built, and nothing of them is left once the connection is cut.
TEST(NeverReadingHttp2Peer, AnswersBuiltForItStayWithinTheConnectionsBounds) {
  using testing_support::kMiB;
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto built = std::make_shared<std::atomic<int>>(0);
  TestServer server(
      [alive, built](http::ServerRequest r) -> awaitable<http::ServerResponse> {
        auto body = co_await r.body->read_all();
        if (!body) co_return http::ServerResponse::with_body(400, "text/plain", body.error().text);
        ++*built;
        http::ServerResponse response;
        response.stream = std::make_shared<BuiltAnswer>(std::string(2 * body->size(), 'e'), alive);
        co_return response;
      },
      {.io_timeout = 2s});
  constexpr int kStreams = 100;
  constexpr std::size_t kBody = 512 * 1024;
  testing_support::reset_peak_rss();
  const std::size_t before = testing_support::rss_bytes();
  http_test::NeverReadingH2Client client(server.port());
  for (int i = 0; i < kStreams; ++i) client.post("/echo", kBody);
  EXPECT_TRUE(client.run(30s)) << "the connection was not cut";
  const std::size_t peak = testing_support::peak_rss_bytes() - before;
  ASSERT_TRUE(server.ended.wait_for(1));
  for (int i = 0; i < 200 && alive->load() > 0; ++i) std::this_thread::sleep_for(10ms);
  const auto after = static_cast<std::int64_t>(testing_support::rss_bytes()) - static_cast<std::int64_t>(before);
  RecordProperty("peak_growth_mib", std::to_string(peak / kMiB));
  RecordProperty("after_growth_mib", std::to_string(after / std::int64_t(kMiB)));
  RecordProperty("answers_built", std::to_string(built->load()));
  EXPECT_EQ(client.answer_bytes(), 0u);
  // Each answer is 1 MiB. What is held is mostly bodies begun and not let through: the
  // connection's 4 MiB of them and a window of each stream, in strings grown by doubling,
  // with the sanitizer's hold of freed memory (16 MiB). About 35 MiB here; 137 MiB when
  // every body was taken and every answer built.
  EXPECT_LT(built->load(), 30) << client.bodies_sent() << " bodies went through whole";
  EXPECT_LT(peak, 80 * kMiB) << "peak growth " << peak / kMiB << " MiB with " << built->load() << " answers built";
  EXPECT_EQ(alive->load(), 0) << "answers still held after the connection was cut";
}

// Answers "{n}" after reading the body of a POST; a GET gets 100,000 bytes at once.
awaitable<http::ServerResponse> big_or_count(http::ServerRequest r) {
  if (r.method == "GET") co_return http::ServerResponse::with_body(200, "text/plain", std::string(100000, 'w'));
  auto body = co_await r.body->read_all();
  if (!body) co_return http::ServerResponse::with_body(400, "text/plain", body.error().text);
  co_return http::ServerResponse::with_body(200, "text/plain", std::to_string(body->size()));
}

template <class Pred>
const h2::Frame* first(const std::vector<h2::Frame>& frames, Pred pred) {
  auto it = std::find_if(frames.begin(), frames.end(), pred);
  return it == frames.end() ? nullptr : &*it;
}

std::vector<h2::Frame> until_frame(RawClient& client, std::uint8_t type, std::uint32_t stream) {
  return h2::read_frames(client, [&](const std::vector<h2::Frame>& got) {
    return first(got, [&](const h2::Frame& f) { return f.type == type && f.stream == stream; }) != nullptr;
  });
}

constexpr std::uint8_t kPing = 6;
constexpr std::uint8_t kWindowUpdate = 8;
constexpr std::uint32_t kRefusedStream = 7;

// Frames until two PING round trips are done: whatever the server would do meanwhile is done.
std::vector<h2::Frame> settle(RawClient& client) {
  std::vector<h2::Frame> all;
  for (char round = '1'; round <= '2'; ++round) {
    client.send(h2::frame(kPing, 0, 0, std::string(8, round)));
    auto got = h2::read_frames(client, [&](const std::vector<h2::Frame>& frames) {
      return first(frames, [&](const h2::Frame& f) { return f.type == kPing && f.payload[0] == round; }) != nullptr;
    });
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

std::string open_windows(std::initializer_list<std::uint32_t> streams) {
  std::string out;
  for (std::uint32_t id : streams) out += h2::frame(kWindowUpdate, 0, id, std::string("\x00\x10\x00\x00", 4));
  return out;
}

// A 100,000-byte answer waits unsent past the connection's bound of 64 KiB and the peer takes
// nothing: a new stream is refused with REFUSED_STREAM and its handler never runs, until the
// peer takes the answer.
TEST(NeverReadingHttp2Peer, ANewStreamIsRefusedWhileTheUnsentBoundIsFull) {
  auto calls = std::make_shared<Counter>();
  TestServer server(
      [calls](http::ServerRequest r) -> awaitable<http::ServerResponse> {
        calls->add();
        co_return co_await big_or_count(std::move(r));
      },
      {.max_connection_unsent_bytes = 64 * 1024});
  RawClient client(server.port());
  client.send(kNoWindow + get(1));
  until_frame(client, h2::HEADERS, 1);
  std::this_thread::sleep_for(400ms);  // longer than the moment a reader is given
  client.send(get(3));
  auto frames = until_frame(client, h2::RST_STREAM, 3);
  const h2::Frame* reset = first(frames, [](const h2::Frame& f) { return f.type == h2::RST_STREAM && f.stream == 3; });
  ASSERT_NE(reset, nullptr) << "the new stream was not refused";
  EXPECT_EQ(reset->error_code(), kRefusedStream);
  EXPECT_EQ(calls->value(), 1);

  // Once the answer is taken, new streams are served again.
  client.send(open_windows({0, 1}));
  h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return first(got, [](const h2::Frame& f) {
             return f.type == h2::DATA && f.stream == 1 && (f.flags & h2::END_STREAM);
           }) != nullptr;
  });
  client.send(get(5));
  frames = until_frame(client, h2::HEADERS, 5);
  EXPECT_NE(first(frames, [](const h2::Frame& f) { return f.type == h2::HEADERS && f.stream == 5; }), nullptr);
  EXPECT_EQ(calls->value(), 2);
}

// While an answer waits unsent past the bound, a body being read is given no more window;
// it is once the peer takes the answer, and the body completes.
TEST(NeverReadingHttp2Peer, ABodyGetsNoWindowWhileTheUnsentBoundIsFull) {
  TestServer server(big_or_count, {.max_connection_unsent_bytes = 64 * 1024});
  RawClient client(server.port());
  // POST "/" on stream 1, its body to follow; then the GET whose answer fills the bound.
  std::string post_block = "\x83\x86\x84\x41";
  post_block += char(1);
  post_block += "h";
  client.send(kNoWindow + h2::frame(h2::HEADERS, h2::END_HEADERS, 1, post_block) + get(3));
  until_frame(client, h2::HEADERS, 3);
  const std::string piece(16000, 'p');
  for (int i = 0; i < 3; ++i) client.send(h2::frame(h2::DATA, 0, 1, piece));
  auto frames = settle(client);
  auto stream_window = [](const h2::Frame& f) { return f.type == kWindowUpdate && f.stream == 1; };
  EXPECT_EQ(first(frames, stream_window), nullptr) << "the body was given window while the bound was full";

  client.send(open_windows({0, 3}));
  frames = until_frame(client, kWindowUpdate, 1);
  EXPECT_NE(first(frames, stream_window), nullptr) << "the body's window stayed shut after the answer was taken";
  client.send(h2::frame(h2::DATA, h2::END_STREAM, 1, "end"));
  client.send(open_windows({1}));
  frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return first(got, [](const h2::Frame& f) { return f.type == h2::DATA && f.stream == 1; }) != nullptr;
  });
  const h2::Frame* answer = first(frames, [](const h2::Frame& f) { return f.type == h2::DATA && f.stream == 1; });
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->payload, "48003");
}

}  // namespace

namespace {

// POST "/" on stream 1 with :authority, a body to follow (no END_STREAM); with a declared
// length when `length` is given.
std::string post_headers(std::optional<std::size_t> length = std::nullopt) {
  std::string block = "\x83\x86\x84\x41";
  block += char(1);
  block += "h";
  if (length) {
    // content-length (static index 28), literal without indexing.
    std::string value = std::to_string(*length);
    block += "\x0f\x0d";
    block += char(value.size());
    block += value;
  }
  return h2::frame(h2::HEADERS, h2::END_HEADERS, 1, block);
}

bool answered(const std::vector<h2::Frame>& got) {
  return std::any_of(got.begin(), got.end(), [](const h2::Frame& f) {
    return f.stream == 1 && (f.type == h2::DATA || f.type == h2::HEADERS) && (f.flags & h2::END_STREAM) != 0;
  });
}

// Answers at once, reading nothing of the body.
awaitable<http::ServerResponse> refuse(http::ServerRequest) {
  co_return http::ServerResponse::with_body(401, "text/plain", "no");
}

// Ways a stream gets its whole answer while its body still comes.
struct EarlyAnswer {
  const char* name;
  std::optional<std::size_t> declared;  // the request's content-length
  std::size_t bodies_in_flight;  // the listener's bound (0: none)
  std::string answer;  // the answer's body
};

const EarlyAnswer kEarlyAnswers[] = {
    // The handler answers without reading.
    {"by_its_handler", std::nullopt, 0, "no"},
    // The listener has no room for the declared body: 503 before any handler runs.
    {"refused_before_its_body", 1000, 100, "too many request bodies in flight\n"},
};

// Starts a request whose body never ends and reads its answer, then has a second request
// answered in full beside it; false when an answer did not come.
bool answered_while_sending(RawClient& client, const EarlyAnswer& how) {
  client.send(std::string(h2::kPreface) + h2::frame(h2::SETTINGS, 0, 0, "") + post_headers(how.declared) +
              h2::frame(h2::DATA, 0, 1, "x"));
  auto frames = h2::read_frames(client, answered);
  std::string body;
  for (const h2::Frame& f : frames) {
    if (f.type == h2::DATA && f.stream == 1) body += f.payload;
  }
  if (!answered(frames) || body != how.answer) return false;
  client.send(get(3));
  auto second = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return std::any_of(got.begin(), got.end(),
                       [](const h2::Frame& f) { return f.stream == 3 && (f.flags & h2::END_STREAM) != 0; });
  });
  return !second.empty() && (second.back().flags & h2::END_STREAM) != 0;
}

http::RequestHandler early_handler() {
  return [](http::ServerRequest r) -> awaitable<http::ServerResponse> { co_return co_await refuse(std::move(r)); };
}

class ConnectionCapHttp2 : public ::testing::TestWithParam<EarlyAnswer> {};
class SlowPeersHttp2 : public ::testing::TestWithParam<EarlyAnswer> {};

}  // namespace

// A stream whose answer is complete leaves only the peer's side: a body trickled on after
// the answer does not make the connection busy, so the cap closes it as the oldest idle one.
TEST_P(ConnectionCapHttp2, AnHttp2BodyTrickledAfterItsAnswerDoesNotKeepTheConnectionBusy) {
  TestServer server(early_handler(), {.head_timeout = 60s, .idle_timeout = 60s, .io_timeout = 30s},
                    {.max_connections = 2, .max_body_bytes_in_flight = GetParam().bodies_in_flight});
  RawClient trickler(server.port());
  ASSERT_TRUE(answered_while_sending(trickler, GetParam()));
  for (int i = 0; i < 5; ++i) {
    trickler.send(h2::frame(h2::DATA, 0, 1, "x"));
    std::this_thread::sleep_for(20ms);
  }
  RawClient silent(server.port());
  ASSERT_TRUE(server.accepted.wait_for(2));
  std::this_thread::sleep_for(50ms);
  trickler.send(h2::frame(h2::DATA, 0, 1, "x"));
  RawClient late(server.port());
  EXPECT_TRUE(trickler.read_to_close()) << "the trickling connection counted as busy";
  EXPECT_FALSE(silent.heard_within(50ms)) << "the younger idle connection was closed instead";
  EXPECT_LE(server.open_slots(), 2u);
}

// And the idle limit runs from the answer: each trickled byte comes well within it, yet the
// connection is let go once it has passed.
TEST_P(SlowPeersHttp2, Http2BodyTrickledAfterItsAnswerIsLetGoByTheIdleLimit) {
  TestServer server(early_handler(), {.head_timeout = 60s, .idle_timeout = 500ms, .io_timeout = 30s},
                    {.max_body_bytes_in_flight = GetParam().bodies_in_flight});
  RawClient trickler(server.port());
  ASSERT_TRUE(answered_while_sending(trickler, GetParam()));
  const auto start = Clock::now();
  for (int i = 0; i < 50 && !trickler.closed(); ++i) {
    trickler.send(h2::frame(h2::DATA, 0, 1, "x"));
    (void)trickler.heard_within(100ms);  // notes a close
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(trickler.closed()) << "still open after " << took.count() << " ms of trickling";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionCapHttp2, ::testing::ValuesIn(kEarlyAnswers),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, SlowPeersHttp2, ::testing::ValuesIn(kEarlyAnswers),
                         [](const auto& info) { return std::string(info.param.name); });
