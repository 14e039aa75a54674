// HTTP/2 peers that no client tool plays, with frames built by hand over a raw socket, and
// the body limits with curl.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server_test_support.hpp"

namespace {

using http_test::Child;
using http_test::Counter;
using http_test::Gate;
using http_test::RawClient;
using http_test::TestServer;
namespace h2 = http_test::h2;
using boost::asio::awaitable;

// HTTP/2 error codes as they travel in the payload of RST_STREAM and GOAWAY frames. The tests
// compare against these raw numbers.
constexpr std::uint32_t kProtocolError = 1;
constexpr std::uint32_t kFrameSizeError = 6;
constexpr std::uint32_t kRefusedStream = 7;
constexpr std::uint32_t kCompressionError = 9;

// Answers "ok {path}" once released; "/now" answers at once; "/stream" streams what the
// test sends.
struct HeldHandler {
  // Shared so that the handler's copies keep counting into the same objects the test reads,
  // whichever of them goes first.
  std::shared_ptr<Counter> calls = std::make_shared<Counter>();
  std::shared_ptr<Counter> cancelled = std::make_shared<Counter>();
  rt::CancelToken release;
  http_test::StreamScript script;
  // The members are copied into locals because `[=]` on a member name would capture `this` and tie
  // the handler to this struct's lifetime. The stream factory is made once here and then called
  // for each "/stream" request.
  http::RequestHandler handler() {
    auto calls_seen = calls;
    auto cancelled_seen = cancelled;
    auto released = release;
    auto make_stream = script.make();
    return [=](http::ServerRequest r) -> awaitable<http::ServerResponse> {
      calls_seen->add();
      if (r.target == "/stream") {
        http::ServerResponse streamed;
        streamed.stream = make_stream();
        co_return streamed;
      }
      if (r.target != "/now") {
        // Release ends the wait normally, while cancellation of the request comes out of it as an
        // exception. That is how `cancelled` counts only handlers that were stopped. Without the
        // rethrow the coroutine would go on to build an answer for a stream that is gone.
        try {
          co_await released.cancelled();
        } catch (...) {
          cancelled_seen->add();
          throw;
        }
      }
      co_return http::ServerResponse::with_body(200, "text/plain", "ok " + r.target);
    };
  }
};

// Builds a whole request in one HEADERS frame; END_STREAM says no body follows. The literals are
// of the kind that adds nothing to the HPACK table, so a block means the same wherever it is sent
// on a connection.
std::string get(std::uint32_t stream, std::string_view path) {
  // :method GET, :scheme http indexed; :path and :authority as literals with indexed names.
  std::string block = "\x82\x86";
  block += '\x04';
  // The length is a single byte whose top bit would mean Huffman coding and whose value 127 would
  // announce more length bytes, so `path` must stay under 127 characters. "/a" gives 04 02 2f 61.
  block += char(path.size());
  block.append(path);
  block += '\x01';
  // Must equal the length of the authority text on the next line, or the rest of the block is
  // misread.
  block += char(9);
  block += "127.0.0.1";
  return h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, stream, block);
}

// Gives the first match, or null when there is none. The pointer goes into `frames`, so it is good
// only while that vector lives unchanged.
const h2::Frame* find(const std::vector<h2::Frame>& frames, std::uint8_t type, std::uint32_t stream) {
  auto it = std::find_if(frames.begin(), frames.end(),
                         [&](const h2::Frame& f) { return f.type == type && f.stream == stream; });
  return it == frames.end() ? nullptr : &*it;
}

// The body of `stream`, once its last DATA frame came.
std::optional<std::string> body_of(const std::vector<h2::Frame>& frames, std::uint32_t stream) {
  std::string body;
  for (const h2::Frame& f : frames) {
    if (f.type != h2::DATA || f.stream != stream) continue;
    body += f.payload;
    // Only END_STREAM makes the body count as complete: a partly received one gives nullopt, and
    // an empty final frame gives what came before it, possibly "". An answer ended by its HEADERS
    // frame also gives nullopt.
    if (f.flags & h2::END_STREAM) return body;
  }
  return std::nullopt;
}

// What a client must send before any other frame. The empty SETTINGS leaves the default windows in
// place, so short answers flow without any WINDOW_UPDATE.
const std::string kHello = std::string(h2::kPreface) + h2::frame(h2::SETTINGS, 0, 0, "");

// With a limit of 2, the held requests on streams 1 and 3 occupy both places, so 5 and 7 must be
// refused. The release comes only after both refusals are seen; an earlier one could free a place
// and let stream 5 in.
TEST(Http2Streams, BeyondTheLimitAreRefusedOthersAnswered) {
  HeldHandler held;
  TestServer server(held.handler(), {.max_concurrent_streams = 2});
  RawClient client(server.port());
  // All four before the server's SETTINGS could have been seen, as an eager client does.
  client.send(kHello + get(1, "/a") + get(3, "/b") + get(5, "/c") + get(7, "/d"));
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return find(got, h2::RST_STREAM, 5) && find(got, h2::RST_STREAM, 7);
  });
  ASSERT_TRUE(find(frames, h2::RST_STREAM, 5) && find(frames, h2::RST_STREAM, 7));
  EXPECT_EQ(find(frames, h2::RST_STREAM, 5)->error_code(), kRefusedStream);
  EXPECT_EQ(find(frames, h2::RST_STREAM, 7)->error_code(), kRefusedStream);
  ASSERT_TRUE(held.calls->wait_for(2));
  held.release.cancel();
  auto answers = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return body_of(got, 1) && body_of(got, 3);
  });
  EXPECT_EQ(body_of(answers, 1), "ok /a");
  EXPECT_EQ(body_of(answers, 3), "ok /b");
  // Still 2 after everything is answered: the refused requests never reached the handler.
  EXPECT_EQ(held.calls->value(), 2);
  EXPECT_EQ(find(answers, h2::GOAWAY, 0), nullptr);
}

struct BadFrame {
  const char* name;
  std::string bytes;  // after the preface and an empty SETTINGS
  std::uint32_t goaway_code;
};

class Http2BadFrames : public ::testing::TestWithParam<BadFrame> {};

// Breaks one connection at the protocol level while another has a request in progress, then shows
// that the other one both finishes that request and takes a new one.
TEST_P(Http2BadFrames, EndOnlyTheirConnection) {
  HeldHandler held;
  TestServer server(held.handler());
  // A good connection with a request in progress.
  RawClient good(server.port());
  good.send(kHello + get(1, "/held"));
  // The good request must be inside its handler before the bad bytes go out, otherwise the test
  // would not show that work in progress survives.
  ASSERT_TRUE(held.calls->wait_for(1));

  RawClient bad(server.port());
  bad.send(kHello + GetParam().bytes);
  auto frames = h2::read_frames(bad, [](const std::vector<h2::Frame>& got) { return find(got, h2::GOAWAY, 0); });
  const h2::Frame* goaway = find(frames, h2::GOAWAY, 0);
  ASSERT_NE(goaway, nullptr);
  EXPECT_EQ(goaway->error_code(), GetParam().goaway_code);
  EXPECT_TRUE(bad.read_to_close());
  EXPECT_TRUE(server.ended.wait_for(1));

  held.release.cancel();
  auto answers = h2::read_frames(good, [](const std::vector<h2::Frame>& got) { return body_of(got, 1).has_value(); });
  EXPECT_EQ(body_of(answers, 1), "ok /held");
  // The good connection still takes new requests.
  good.send(get(3, "/now"));
  auto more = h2::read_frames(good, [](const std::vector<h2::Frame>& got) { return body_of(got, 3).has_value(); });
  EXPECT_EQ(body_of(more, 3), "ok /now");
}

// Each case is an error of the whole connection, hence GOAWAY and not RST_STREAM. DATA needs a
// stream of its own; SETTINGS entries are 6 bytes each, so 5 bytes cannot be whole; a window must
// grow by at least 1; clients open odd streams only; and the 0xff bytes begin an index whose
// continuation never ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, Http2BadFrames,
    ::testing::Values(BadFrame{"data_on_stream_zero", h2::frame(h2::DATA, 0, 0, "x"), kProtocolError},
                      BadFrame{"settings_of_odd_length", h2::frame(h2::SETTINGS, 0, 0, "12345"), kFrameSizeError},
                      BadFrame{"window_update_of_zero", h2::frame(8, 0, 0, std::string(4, '\0')), kProtocolError},
                      BadFrame{"headers_on_even_stream", get(2, "/x"), kProtocolError},
                      BadFrame{"undecodable_header_block",
                               h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, 1, "\xff\xff\xff\xff\xff"),
                               kCompressionError}),
    [](const auto& info) { return std::string(info.param.name); });

// RST_STREAM from the peer cancels that stream's handler or its streamed body, and only that.
TEST(Http2Streams, PeerResetCancelsOnlyItsStream) {
  HeldHandler held;
  TestServer server(held.handler());
  RawClient client(server.port());
  client.send(kHello + get(1, "/held") + get(3, "/stream"));
  // Both handlers must be running before the resets are sent, so that there is something to
  // cancel.
  ASSERT_TRUE(held.calls->wait_for(2));
  held.script.chunks.send("first");
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) { return find(got, h2::DATA, 3); });
  ASSERT_NE(find(frames, h2::DATA, 3), nullptr);
  // The first pull delivered "first"; the second is now pending. The reset has to meet a waiting
  // next(), since that is the call whose cancellation is checked below.
  ASSERT_TRUE(held.script.probe->waits.wait_for(2));
  // The explicit length is needed because the text starts with NUL bytes, which would otherwise
  // end it at once. The code 8 is CANCEL.
  std::string cancel("\x00\x00\x00\x08", 4);
  client.send(h2::frame(h2::RST_STREAM, 0, 1, cancel) + h2::frame(h2::RST_STREAM, 0, 3, cancel));
  EXPECT_TRUE(held.cancelled->wait_for(1)) << "the handler of the reset stream went on";
  EXPECT_TRUE(held.script.probe->cancelled.wait()) << "the pending next() of the reset stream went on";
  EXPECT_TRUE(held.script.probe->destroyed.wait());
  client.send(get(5, "/now"));
  auto more = h2::read_frames(client, [](const std::vector<h2::Frame>& got) { return body_of(got, 5).has_value(); });
  EXPECT_EQ(body_of(more, 5), "ok /now");
}

// The 400-byte value alone exceeds the 256 bytes allowed. The one handler call counted is for
// "/now" on stream 3, so the oversized request was stopped before its handler.
TEST(Http2Streams, HeaderListOverTheLimitResetsOnlyItsStream) {
  HeldHandler held;
  TestServer server(held.handler(), {.max_head_bytes = 256});
  RawClient client(server.port());
  client.send(kHello + h2::get_headers(1, "x-big", std::string(400, 'a')) + get(3, "/now"));
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return find(got, h2::RST_STREAM, 1) && body_of(got, 3);
  });
  ASSERT_NE(find(frames, h2::RST_STREAM, 1), nullptr);
  EXPECT_EQ(body_of(frames, 3), "ok /now");
  EXPECT_EQ(held.calls->value(), 1);
  EXPECT_EQ(find(frames, h2::GOAWAY, 0), nullptr);
}

// Only the preface and SETTINGS are sent, so no stream ever opens and the connection must close
// with no request having been made.
TEST(Http2Streams, IdleConnectionWithoutStreamsCloses) {
  HeldHandler held;
  TestServer server(held.handler(), {.idle_timeout = std::chrono::milliseconds(200)});
  RawClient client(server.port());
  client.send(kHello);
  EXPECT_TRUE(client.read_to_close());
  EXPECT_TRUE(server.ended.wait_for(1));
}

struct BodyLimitCase {
  const char* name;
  std::vector<std::string> args;
  // Curl's entire output, headers included, so the order and spelling of the headers matter too.
  std::string expected;
  // 0 when the declared length alone is enough to refuse, before the handler is called.
  int handler_calls;
};

class Http2BodyLimit : public ::testing::TestWithParam<BodyLimitCase> {};

TEST_P(Http2BodyLimit, RefusedAsDue) {
  auto calls = std::make_shared<Counter>();
  http::ServerLimits limits;
  limits.max_body_bytes = 8;
  TestServer server(
      [calls](http::ServerRequest r) -> awaitable<http::ServerResponse> {
        calls->add();
        auto body = co_await r.body->read_all();
        // Going over the limit arrives as an error value, not an exception, so the handler picks
        // the status itself.
        if (!body) {
          unsigned status = body.error().kind == http::BodyError::Kind::too_large ? 413 : 400;
          auto refused = http::ServerResponse::with_body(status, "text/plain", body.error().text);
          co_return refused;
        }
        co_return http::ServerResponse::with_body(200, "text/plain", *body);
      },
      limits);
  std::vector<std::string> argv{"curl", "-sS", "-i", "--max-time", "20", "--http2-prior-knowledge"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.push_back(server.url("/"));
  Child client(argv);
  // Curl exits with 0 on a 413 as well, because it is not told to fail on HTTP errors; a nonzero
  // exit means the exchange itself broke.
  ASSERT_EQ(client.finish(), 0);
  EXPECT_EQ(client.output(), GetParam().expected);
  EXPECT_EQ(calls->value(), GetParam().handler_calls);
}

// The limit is 8, so 8 bytes pass and 9 do not. The two refusals differ in who writes them: the
// server's own text ends in a newline (23 bytes) and names a charset, the handler's has neither
// (22 bytes). The bare "Content-Length:" makes curl leave that header out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Http2BodyLimit,
    ::testing::Values(
        BodyLimitCase{"within", {"--data-binary", "12345678"},
                      "HTTP/2 200 \r\ncontent-type: text/plain\r\ncontent-length: 8\r\n\r\n12345678", 1},
        BodyLimitCase{"declared_over", {"--data-binary", "123456789"},
                      "HTTP/2 413 \r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 23\r\n\r\n"
                      "request body too large\n",
                      0},
        // Without a content-length the handler finds out while reading.
        BodyLimitCase{"grows_over", {"-H", "Content-Length:", "--data-binary", "123456789"},
                      "HTTP/2 413 \r\ncontent-type: text/plain\r\ncontent-length: 22\r\n\r\nrequest body too large", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A peer that takes nothing (its stream window is 0) holds back only what the server
// pulls from the body: pulling stops at max_unsent_bytes and goes on as the peer reads.
TEST(Http2Streams, ReaderThatTakesNothingStopsThePulling) {
  http_test::StreamScript script;
  TestServer server(
      [make_stream = script.make()](http::ServerRequest) -> awaitable<http::ServerResponse> {
        http::ServerResponse response;
        response.stream = make_stream();
        co_return response;
      },
      {.max_unsent_bytes = 1000});
  auto& probe = script.probe;
  auto& tx = script.chunks;
  constexpr int kChunks = 10;
  // All 4000 bytes are queued and the channel closed before the client connects, so a pause in
  // pulling can only come from the bound, not from a lack of data.
  for (int i = 0; i < kChunks; ++i) tx.send(std::string(400, char('a' + i)));
  tx.close();

  RawClient client(server.port());
  std::string no_window("\x00\x04\x00\x00\x00\x00", 6);  // SETTINGS_INITIAL_WINDOW_SIZE = 0
  client.send(std::string(h2::kPreface) + h2::frame(h2::SETTINGS, 0, 0, no_window) + get(1, "/s"));
  // After two chunks 800 bytes wait, still under 1000, so a third is pulled.
  ASSERT_TRUE(probe->waits.wait_for(3));
  // 3 chunks make 1200 queued bytes, past the bound. Two PING round trips let the
  // connection's strand run whatever else it would; no further chunk may be pulled.
  for (char round = '1'; round <= '2'; ++round) {
    // PING is not subject to flow control, so it is answered even with the windows shut. The
    // payload differs by round, so the first reply cannot pass for the second.
    client.send(h2::frame(6, 0, 0, std::string(8, round)));
    h2::read_frames(client, [&](const std::vector<h2::Frame>& got) {
      return std::any_of(got.begin(), got.end(), [&](const h2::Frame& f) { return f.type == 6 && f.payload[0] == round; });
    });
  }
  EXPECT_EQ(probe->waits.value(), 3);

  // Opening the windows lets it all through.
  std::string big("\x00\x10\x00\x00", 4);
  // Adds 0x00100000, or 1 MiB, to the connection's window and to the stream's. The stream's is the
  // one that was 0, as the setting does not touch the connection's window.
  client.send(h2::frame(8, 0, 0, big) + h2::frame(8, 0, 1, big));
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) { return body_of(got, 1).has_value(); });
  std::string expected;
  for (int i = 0; i < kChunks; ++i) expected += std::string(400, char('a' + i));
  // Compared in full, so a chunk lost, repeated or reordered across the pause would show.
  EXPECT_EQ(body_of(frames, 1), expected);
}

}  // namespace

namespace {

// ":authority" first, else the Host header. A request with neither is malformed to
// nghttp2, which resets its stream before any handler sees it.
TEST(Http2Streams, AuthorityFromPseudoHeaderOrHost) {
  TestServer server([](http::ServerRequest r) -> awaitable<http::ServerResponse> {
    co_return http::ServerResponse::with_body(200, "text/plain", r.authority.value_or("(none)"));
  });
  RawClient client(server.port());
  // GET, http, "/" indexed; then a literal "host" field (static name index 38).
  std::string host_only = "\x82\x86\x84";
  // A name index of 15 or more does not fit the 4-bit prefix: 0x0f fills it, and the next byte
  // carries the rest, 38 - 15 = 23. The 6 after that is the length of "h:8080".
  host_only += '\x0f';
  host_only += char(38 - 15);
  host_only += char(6);
  host_only += "h:8080";
  std::string neither = "\x82\x86\x84";
  // Two Host fields name no one origin.
  std::string two_hosts = host_only + host_only.substr(3);
  // Stream 1 has :authority, 3 only Host, 5 neither, and 7 two Host fields: `substr(3)` skips the
  // three indexed pseudo-headers, so only the host field is repeated.
  client.send(kHello + get(1, "/") + h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, 3, host_only) +
              h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, 5, neither) +
              h2::frame(h2::HEADERS, h2::END_STREAM | h2::END_HEADERS, 7, two_hosts));
  // Waits for all four outcomes in whatever order they come, two answers and two resets, which
  // also shows that the malformed requests left their neighbours on the connection alone.
  auto frames = h2::read_frames(client, [](const std::vector<h2::Frame>& got) {
    return body_of(got, 1) && body_of(got, 3) && find(got, h2::RST_STREAM, 5) && find(got, h2::RST_STREAM, 7);
  });
  ASSERT_NE(find(frames, h2::RST_STREAM, 7), nullptr);
  EXPECT_EQ(find(frames, h2::RST_STREAM, 7)->error_code(), kProtocolError);
  EXPECT_EQ(body_of(frames, 1), "127.0.0.1");
  EXPECT_EQ(body_of(frames, 3), "h:8080");
  ASSERT_NE(find(frames, h2::RST_STREAM, 5), nullptr);
  EXPECT_EQ(find(frames, h2::RST_STREAM, 5)->error_code(), kProtocolError);
}

}  // namespace
