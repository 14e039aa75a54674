// The SSE writer against the SSE reader: what sse_event and sse_comment write is read back
// as the event that was meant, line ends in data folded to LF as the reader joins lines.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/server.hpp"
#include "http/sse.hpp"

namespace {

using namespace std::chrono_literals;

// Each case pairs what goes into the writer with what must come out of the reader. The two differ
// only where `data` holds a CR: "a\rb" goes in and "a\nb" is read back.
struct RoundTrip {
  const char* name;
  std::string data;
  std::string id;
  std::string event;
  std::optional<std::chrono::milliseconds> retry;
  std::string read_data;  // as the reader gives it back
};

class SseRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SseRoundTrip, ReaderGetsWhatTheWriterMeant) {
  const RoundTrip& c = GetParam();
  std::string wire = http::sse_event(c.data, c.id, c.event, c.retry);
  // Split at every byte as well: the reader must not depend on how chunks arrive.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    // A new parser and event list for each cut, so no state from an earlier cut can hide a
    // failure. The first and last cuts feed one empty piece and the whole text in the other.
    http::SseParser parser;
    std::vector<http::SseEvent> events;
    parser.feed(std::string_view(wire).substr(0, cut), events);
    parser.feed(std::string_view(wire).substr(cut), events);
    // Stops at the first bad cut and names it; with no event, events[0] below would be read past
    // the end.
    ASSERT_EQ(events.size(), 1u) << "cut at " << cut << " of " << wire;
    EXPECT_EQ(events[0].data, c.read_data);
    // An event written without a name is read as type "message", the SSE default.
    EXPECT_EQ(events[0].type, c.event.empty() ? "message" : c.event);
    EXPECT_EQ(events[0].last_event_id, c.id);
    // The retry time is kept by the parser, not by the event; nullopt means none was read.
    EXPECT_EQ(parser.retry(), c.retry);
    EXPECT_FALSE(parser.failure());
  }
}

// A CRLF counts as one line end, so "\n\r\n\r" holds three (LF, CRLF, CR) and is read back as
// "\n\n\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, SseRoundTrip,
    ::testing::Values(RoundTrip{"plain", "hello", "", "", std::nullopt, "hello"},
                      RoundTrip{"empty", "", "", "", std::nullopt, ""},
                      RoundTrip{"priming", "", "stream-1", "", std::nullopt, ""},
                      RoundTrip{"lf", "a\nb", "", "", std::nullopt, "a\nb"},
                      RoundTrip{"cr", "a\rb", "", "", std::nullopt, "a\nb"},
                      RoundTrip{"crlf", "a\r\nb", "", "", std::nullopt, "a\nb"},
                      RoundTrip{"cr_then_lf_lines", "a\r\rb\n", "", "", std::nullopt, "a\n\nb\n"},
                      RoundTrip{"trailing_crlf", "x\r\n", "", "", std::nullopt, "x\n"},
                      RoundTrip{"only_line_ends", "\n\r\n\r", "", "", std::nullopt, "\n\n\n"},
                      RoundTrip{"multi_line_json", "{\n  \"a\": 1\n}", "7", "message", std::nullopt,
                                "{\n  \"a\": 1\n}"},
                      RoundTrip{"leading_space_and_colon", " x: y", "", "", std::nullopt, " x: y"},
                      RoundTrip{"all_fields", "d", "id-9", "update", 1500ms, "d"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseWriter, WritesTheFieldsItIsGiven) {
  EXPECT_EQ(http::sse_event("a\r\nb", "1", "e", 20ms), "event: e\nid: 1\nretry: 20\ndata: a\ndata: b\n\n");
  EXPECT_EQ(http::sse_event(""), "data: \n\n");
}

TEST(SseWriter, CommentIsNeverDispatched) {
  std::string wire = http::sse_comment("keep-alive") + http::sse_comment("two\nlines") + http::sse_event("after");
  EXPECT_EQ(http::sse_comment("keep-alive"), ": keep-alive\n\n");
  http::SseParser parser;
  std::vector<http::SseEvent> events;
  // The blank line after a comment must not dispatch an event: of three blocks fed at once, only
  // the last gives one.
  parser.feed(wire, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "after");
}

}  // namespace
