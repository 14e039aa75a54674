/*
 * Feeds event-stream text to http::SseParser in pieces and compares what comes out: the events
 * appended to the caller's vector, and the last event id, retry time and failure text read from
 * the parser. The table and sample tests go through parse(), which runs one fresh parser over a
 * list of pieces, so the same stream can be cut in many ways and must give an equal Result. The
 * later tests hold the parser themselves, because they look at its state between feeds or give it
 * caps on line and data length. Equality and printing for SseEvent come first, since the gtest
 * comparisons of event vectors rest on them.
 */
#include "http/sse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Sits in namespace http because the vector comparison inside EXPECT_EQ finds it by
// argument-dependent lookup; in the unnamed namespace below it would not be found.
bool operator==(const SseEvent& a, const SseEvent& b) {
  return a.type == b.type && a.data == b.data && a.last_event_id == b.last_event_id;
}

// gtest picks this up by argument-dependent lookup when a comparison fails. PrintToString quotes
// and escapes each string, so an LF, a NUL or an empty field shows in the message.
void PrintTo(const SseEvent& e, std::ostream* os) {
  *os << "{" << testing::PrintToString(e.type) << ", " << testing::PrintToString(e.data) << ", "
      << testing::PrintToString(e.last_event_id) << "}";
}

}  // namespace http

namespace {

using namespace std::string_literals;
using http::SseEvent;
using http::SseParser;
using std::chrono::milliseconds;

// What one whole stream leaves behind. An empty retry means that no valid retry field was seen,
// which is different from a retry of 0 ms.
struct Result {
  std::vector<SseEvent> events;
  std::string last_event_id;
  std::optional<milliseconds> retry;
};

// One parser takes all the pieces in order, so a half-read line, a CR at a piece's end or a
// partial BOM carries over to the next piece. The id and the retry time are read only after the
// last piece, and a new call starts from a clean state.
Result parse(const std::vector<std::string>& pieces) {
  SseParser parser;
  Result r;
  for (const auto& piece : pieces) parser.feed(piece, r.events);
  r.last_event_id = parser.last_event_id();
  r.retry = parser.retry();
  return r;
}

// One row of the table. The last two members have defaults, so a row that expects no id and no
// retry can stop after its events.
struct Case {
  const char* name;
  std::vector<std::string> pieces;  // fed one after another
  std::vector<SseEvent> events;
  std::string last_event_id = "";
  std::optional<milliseconds> retry = std::nullopt;
};

TEST(SseParser, Streams) {
  const std::vector<Case> cases = {
      {"one event", {"data: hello\n\n"}, {{"message", "hello", ""}}},
      {"data lines join with LF", {"data: a\ndata: b\ndata: c\n\n"}, {{"message", "a\nb\nc", ""}}},
      {"only one leading space is removed", {"data:x\n\ndata:  y\n\n"}, {{"message", "x", ""}, {"message", " y", ""}}},
      {"value keeps later colons", {"data: a: b:c\n\n"}, {{"message", "a: b:c", ""}}},
      {"empty data field dispatches empty data", {"data:\n\n"}, {{"message", "", ""}}},
      {"field without colon is a name with empty value", {"data\ndata\n\n"}, {{"message", "\n", ""}}},
      {"CR line ends", {"data: a\rdata: b\r\r"}, {{"message", "a\nb", ""}}},
      {"CRLF line ends", {"data: a\r\ndata: b\r\n\r\n"}, {{"message", "a\nb", ""}}},
      {"mixed line ends", {"data: a\r\ndata: b\rdata: c\n\r\n"}, {{"message", "a\nb\nc", ""}}},
      {"LF then CR is two line ends", {"data: a\n\rdata: b\n\n"}, {{"message", "a", ""}, {"message", "b", ""}}},
      {"CR ending one piece and LF starting the next are one line end",
       {"data: a\r", "\ndata: b\n\n"},
       {{"message", "a\nb", ""}}},
      {"an empty piece between CR and LF changes nothing", {"data: a\r", "", "\ndata: b\r", "", "\r"}, {{"message", "a\nb", ""}}},
      {"CR ending one piece and CR starting the next are two line ends", {"data: a\r", "\rdata: b\n\n"},
       {{"message", "a", ""}, {"message", "b", ""}}},
      {"comments are skipped", {": hello\ndata: x\n:\n:data: y\n\n"}, {{"message", "x", ""}}},
      {"a comment alone dispatches nothing", {": keep-alive\n\n"}, {}},
      {"event sets the type", {"event: update\ndata: x\n\n"}, {{"update", "x", ""}}},
      {"type resets after a dispatch", {"event: update\ndata: x\n\ndata: y\n\n"},
       {{"update", "x", ""}, {"message", "y", ""}}},
      {"type resets at a blank line without data", {"event: update\n\ndata: y\n\n"}, {{"message", "y", ""}}},
      {"empty event field means message", {"event\ndata: x\n\n"}, {{"message", "x", ""}}},
      {"field names are case-sensitive and exact", {"Data: a\ndata : b\nevent : t\nfoo: c\ndata: x\n\n"},
       {{"message", "x", ""}}},
      {"id stays for later events", {"id: 7\ndata: a\n\ndata: b\n\n"}, {{"message", "a", "7"}, {"message", "b", "7"}}, "7"},
      {"empty id clears it", {"id: 7\ndata: a\n\nid\ndata: b\n\n"}, {{"message", "a", "7"}, {"message", "b", ""}}, ""},
      {"id holding NUL is ignored", {"id: 7\ndata: a\n\nid: 8\0x\ndata: b\n\n"s},
       {{"message", "a", "7"}, {"message", "b", "7"}}, "7"},
      {"id without data primes the stream without an event", {"id: p1\n\n"}, {}, "p1"},
      {"priming then an event carries the id", {"id: p1\n\n", "data: x\n\n"}, {{"message", "x", "p1"}}, "p1"},
      {"MCP priming event has empty data", {"id: p1\ndata: \n\n"}, {{"message", "", "p1"}}, "p1"},
      {"unfinished event is not dispatched", {"data: a\n\ndata: b\n"}, {{"message", "a", ""}}},
      {"unfinished line is not a field", {"data: a"}, {}},
      {"id of an unfinished event does not count", {"id: 1\ndata: a\n\nid: 2\ndata: b\n"}, {{"message", "a", "1"}}, "1"},
      {"BOM is skipped", {"\xEF\xBB\xBF" "data: x\n\n"}, {{"message", "x", ""}}},
      {"BOM split over pieces is skipped", {"\xEF", "\xBB", "\xBF" "data: x\n\n"}, {{"message", "x", ""}}},
      {"only one BOM is skipped", {"\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n"}, {}},
      {"BOM later in the stream is data", {"data: \xEF\xBB\xBFx\n\n"}, {{"message", "\xEF\xBB\xBFx", ""}}},
      {"partial BOM bytes belong to the first line", {"\xEF\xBB", "data: x\n\ndata: y\n\n"}, {{"message", "y", ""}}},
      {"invalid UTF-8 and NUL pass through", {"data: \xFF\xFE\x80 a\0b\n\n"s}, {{"message", "\xFF\xFE\x80 a\0b"s, ""}}},
      {"retry", {"retry: 1500\n"}, {}, "", milliseconds(1500)},
      {"retry does not need a blank line and the last valid one wins", {"retry: 10\nretry: 20\nretry: x\n"}, {}, "",
       milliseconds(20)},
      {"invalid retry values are ignored",
       {"retry: 1.5\nretry: -1\nretry: 1 5\nretry:  5\nretry: 5 \nretry:\nretry\nretry: 0x10\n"},
       {},
       "",
       std::nullopt},
      {"retry zero", {"retry: 0\n"}, {}, "", milliseconds(0)},
      {"huge retry saturates", {"retry: 99999999999999999999999999\n"}, {}, "", milliseconds::max()},
      {"retry in an event does not hide its data", {"retry: 50\ndata: x\n\n"}, {{"message", "x", ""}}, "",
       milliseconds(50)},
  };
  // Texts with a NUL inside carry the s suffix in the table: a plain literal turned into a
  // std::string ends at the first NUL, and the row would then test a shorter stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = parse(c.pieces);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.last_event_id, c.last_event_id);
    EXPECT_EQ(r.retry, c.retry);
  }
}

// A stream with every kind of line end, a BOM, comments and all fields; cut anywhere, in
// up to three pieces or byte by byte, it must parse the same as in one piece.
const std::string kSample =
    "\xEF\xBB\xBF" "retry: 250\r\n"
    ": comment\r"
    "id: 1\n"
    "data: \n"
    "\n"
    "event: note\r\n"
    "data: {\"a\":1}\r"
    "data: second\r\n"
    "\r\n"
    "id: 2\r"
    "data\r"
    "\r"
    "data:x\n"
    "id: bad\0id\n"s
    "\r"
    "id\n"
    "event: last\n"
    "data: \xC3\xA9t\xC3\xA9\n"
    "\n"
    "id: 3\n"
    "\n"
    "id: 4\n"
    "data: never finished\n";

// The id column shows how the id moves through kSample. It is 1 for the first event and stays for
// the note; "id: 2" changes it; the id holding a NUL is ignored, so x still has 2; the bare "id"
// line clears it for the last event. The "id: 3" block has no data and so adds no event here.
const std::vector<SseEvent> kSampleEvents = {
    {"message", "", "1"},
    {"note", "{\"a\":1}\nsecond", "1"},
    {"message", "", "2"},
    {"message", "x", "2"},
    {"last", "\xC3\xA9t\xC3\xA9", ""},
};

TEST(SseParser, SampleInOnePiece) {
  Result r = parse({kSample});
  EXPECT_EQ(r.events, kSampleEvents);
  // Id 3 counts because a blank line follows it, even without data. Id 4 belongs to the event that
  // is never finished, so it must not show.
  EXPECT_EQ(r.last_event_id, "3");
  EXPECT_EQ(r.retry, milliseconds(250));
}

TEST(SseParser, SampleCutAnywhereParsesTheSame) {
  const Result whole = parse({kSample});
  // The uncut result is the yardstick for every cut below, so it is checked first; were it wrong,
  // the comparisons would only prove that all cuts are wrong alike.
  ASSERT_EQ(whole.events, kSampleEvents);
  for (std::size_t i = 0; i <= kSample.size(); ++i) {
    // Both bounds include the size and j starts at i, so empty pieces at the front, in the middle
    // and at the end are covered too. With i = j = 0, for example, the pieces are "", "" and the
    // whole sample. The number of parses grows with the square of the sample's length, so keep the
    // sample short.
    for (std::size_t j = i; j <= kSample.size(); ++j) {
      Result r = parse({kSample.substr(0, i), kSample.substr(i, j - i), kSample.substr(j)});
      // ASSERT and not EXPECT: one bad cut ends the test with its position, where EXPECT could
      // print a failure for thousands of cuts.
      ASSERT_EQ(r.events, whole.events) << "cut at " << i << " and " << j;
      ASSERT_EQ(r.last_event_id, whole.last_event_id) << "cut at " << i << " and " << j;
      ASSERT_EQ(r.retry, whole.retry) << "cut at " << i << " and " << j;
    }
  }
  std::vector<std::string> bytes;
  // Builds a string of one byte by count, which also keeps the NUL in the sample as a piece of its
  // own.
  for (char c : kSample) bytes.emplace_back(1, c);
  Result r = parse(bytes);
  EXPECT_EQ(r.events, whole.events);
  EXPECT_EQ(r.last_event_id, whole.last_event_id);
  EXPECT_EQ(r.retry, whole.retry);
}

TEST(SseParser, EventsAreAppendedAndStateIsVisibleBetweenPieces) {
  SseParser parser;
  // Starts with an event already in the vector, so a feed that cleared or replaced the caller's
  // vector would be noticed.
  std::vector<SseEvent> out = {{"earlier", "kept", ""}};
  parser.feed("id: 5\nretry: 30\ndata: a\n", out);
  // Nothing dispatched yet: the event and its id wait for the blank line.
  EXPECT_EQ(out.size(), 1u);
  // The two fields take effect at different times: the id is held back until the blank line, while
  // retry holds as soon as its own line ends.
  EXPECT_EQ(parser.last_event_id(), "");
  EXPECT_EQ(parser.retry(), milliseconds(30));
  // The piece before ended with an LF, so this single LF is an empty line and completes the event.
  parser.feed("\n", out);
  EXPECT_EQ(out, (std::vector<SseEvent>{{"earlier", "kept", ""}, {"message", "a", "5"}}));
  EXPECT_EQ(parser.last_event_id(), "5");
}

TEST(SseParser, LongLineSpreadOverManyPieces) {
  SseParser parser;
  std::vector<SseEvent> out;
  std::string value(100000, 'v');
  parser.feed("data: ", out);
  // 100 pieces of 1000 bytes, none with a line end, so the parser has to hold the growing line
  // between calls. The value stays far below the default line cap of 16 MiB.
  for (std::size_t i = 0; i < value.size(); i += 1000) parser.feed(std::string_view(value).substr(i, 1000), out);
  parser.feed("\n\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, value);
}

}  // namespace

namespace {

// Caps on what a peer makes the parser hold, small here: a line of 10 bytes, 12 of data.
TEST(SseParser, LimitsFailTheStreamWithATextPastALineOrAnEventsData) {
  // The line cap counts the field name too: "data: abcd" is 6 + 4 = 10 bytes and passes. The data
  // cap counts the joining LFs: abcd, efgh and ij make 4 + 1 + 4 + 1 + 2 = 12 and pass, while ijk
  // makes 13.
  const http::SseLimits limits{10, 12};
  const std::string line_text = "SSE line longer than 10 bytes";
  const std::string data_text = "SSE event data longer than 12 bytes";
  struct Case {
    const char* name;
    std::string stream;
    std::vector<SseEvent> events;
    // Empty when the stream must not fail; otherwise the exact text, with the cap's number in it.
    std::optional<std::string> failure;
  } cases[] = {
      {"a line at the limit", "data: abcd\n\n", {{"message", "abcd", ""}}, std::nullopt},
      {"a line one byte over", "data: abcde\n\n", {}, line_text},
      {"an unfinished line over the limit", "data: abcde", {}, line_text},
      {"a comment counts too", ": 123456789\ndata: a\n\n", {}, line_text},
      {"line ends do not count", "data: abcd\r\n\r\n", {{"message", "abcd", ""}}, std::nullopt},
      {"the BOM does not count", "\xEF\xBB\xBF" "data: abcd\n\n", {{"message", "abcd", ""}}, std::nullopt},
      {"events before the failure are given out", "data: a\n\nid: 1\ndata: abcde\n\ndata: b\n\n", {{"message", "a", ""}},
       line_text},
      {"data at its limit over three lines", "data:abcd\ndata:efgh\ndata:ij\n\n", {{"message", "abcd\nefgh\nij", ""}},
       std::nullopt},
      {"data one byte over", "data:abcd\ndata:efgh\ndata:ijk\n\ndata: b\n\n", {}, data_text},
      {"the data cap is per event", "data:abcd\ndata:efgh\n\ndata:abcd\ndata:efgh\n\n",
       {{"message", "abcd\nefgh", ""}, {"message", "abcd\nefgh", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In one piece and byte by byte alike: a cap counts what is held, wherever the cuts fall.
    for (bool bytewise : {false, true}) {
      // A new parser for each way of feeding, since a failure lasts for the parser's lifetime.
      http::SseParser parser(limits);
      std::vector<SseEvent> events;
      if (bytewise) {
        // The view covers the loop's own copy of the byte and is valid only during this call.
        for (char ch : c.stream) parser.feed(std::string_view(&ch, 1), events);
      } else {
        parser.feed(c.stream, events);
      }
      EXPECT_EQ(events, c.events) << "bytewise " << bytewise;
      EXPECT_EQ(parser.failure(), c.failure) << "bytewise " << bytewise;
      // A failed stream takes nothing more.
      parser.feed("data: z\n\n", events);
      // Rows that do not fail end with a blank line, so "data: z" starts a new event and adds
      // exactly one. After a failure the count must stay as it was.
      EXPECT_EQ(events.size(), c.events.size() + (c.failure ? 0 : 1));
    }
  }
}

// "data: " and then bytes without end, in the pieces a socket gives: the parser fails as
// soon as the line passes 16 MiB instead of holding whatever comes.
TEST(SseParser, AnEndlessLineFailsAtSixteenMebibytes) {
  const std::string chunk(64 * 1024, 'x');
  http::SseParser parser;
  std::vector<SseEvent> events;
  parser.feed("data: ", events);
  std::size_t fed = 6;
  // The second condition ends the loop at 64 MiB if the cap never acts, so the test then fails at
  // the ASSERT instead of running on.
  while (!parser.failure() && fed < 64 * 1024 * 1024) {
    parser.feed(chunk, events);
    fed += chunk.size();
  }
  ASSERT_EQ(parser.failure(), std::optional<std::string>("SSE line longer than 16777216 bytes"));
  // Within one piece of the cap, not at the end of the stream.
  EXPECT_GT(fed, 16u * 1024 * 1024);
  // Traced: 6 bytes and 255 chunks of 65536 make 16711686, still under the cap of 16777216; the
  // 256th chunk brings 16777222 and the failure.
  EXPECT_LE(fed, 16u * 1024 * 1024 + chunk.size());
  EXPECT_TRUE(events.empty());

  // Many lines of one event, each well under the line cap.
  http::SseParser joined;
  const std::string line = "data: " + std::string(1024 * 1024, 'y') + "\n";
  int lines = 0;
  while (!joined.failure() && lines < 64) {
    joined.feed(line, events);
    ++lines;
  }
  EXPECT_EQ(joined.failure(), std::optional<std::string>("SSE event data longer than 16777216 bytes"));
  // The joining LFs decide this number: 16 lines of 1 MiB alone would equal the cap exactly and
  // still fit, but 15 LFs between them make 16777231.
  EXPECT_EQ(lines, 16);  // 15 MiB and 14 joining LFs fit; the 16th line goes past
  EXPECT_TRUE(events.empty());
}

}  // namespace
