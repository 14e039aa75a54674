// The flow log: capped bodies, rising ids that survive a clear, eviction of the oldest,
// the record of a refusal, and the summary sent for every stored flow.

#include "proxy/flow_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "proxy/proxy_state.hpp"
#include "rt/channel.hpp"

namespace {

using proxy::cap_body_counted;

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. The
// three bytes of the euro sign therefore count once.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(CapBody, KeepsShortBodiesAndCutsLongOnesAtACharacterWithTheMarker) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Row {
    const char* what;
    std::string body;
    std::size_t kept_bytes;  // before the marker; npos: unchanged
    std::uint64_t dropped;
  };
  const std::size_t whole = std::string::npos;
  // 65,520 ASCII bytes then a three-byte character: byte 65,521 falls inside it.
  std::string straddling = std::string(65520, 'a') + euro + std::string(100, 'b');
  // The marker takes 15 bytes, three for the ellipsis and 12 for " (truncated)", so at most 65536
  // - 15 = 65521 bytes of body stay. One byte over the limit thus drops 16 characters, not one.
  // When byte 65,521 falls inside a character the cut moves back to 65,520, and that character
  // counts as dropped with the 100 after it: 101.
  const Row rows[] = {
      {"empty", "", whole, 0},
      {"exactly the limit", std::string(65536, 'x'), whole, 0},
      {"one byte over", std::string(65537, 'x'), 65521, 16},
      {"cut inside a character", straddling, 65520, 101},
      {"cut before a character", std::string(65521, 'a') + euro + std::string(100, 'b'), 65521, 101},
      {"much longer", std::string(200000, 'y'), 65521, 200000 - 65521},
  };
  for (const auto& r : rows) {
    auto capped = cap_body_counted(r.body);
    if (r.kept_bytes == whole) {
      EXPECT_EQ(capped.text, r.body) << r.what;
    } else {
      EXPECT_EQ(capped.text, r.body.substr(0, r.kept_bytes) + "\xE2\x80\xA6 (truncated)") << r.what;
      EXPECT_LE(capped.text.size(), 65536u) << r.what;
    }
    // What a stored flow holds is the capacity.
    EXPECT_LE(capped.text.capacity(), 65536u) << r.what;
    EXPECT_EQ(capped.dropped_chars, r.dropped) << r.what;
  }
  // A short text grown by appending carries room it does not use.
  std::string grown;
  while (grown.size() < 65000) grown += "0123456789";
  // This is the precondition of the next check: the text is under the limit but its buffer is over
  // it, so the result fits only if the unused room is given up.
  ASSERT_GT(grown.capacity(), 65536u);
  EXPECT_LE(cap_body_counted(std::move(grown)).text.capacity(), 65536u);
  // Counting characters, not bytes: a body of multi-byte characters only.
  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += euro;
  auto capped = cap_body_counted(wide);
  // 30,000 three-byte characters are 90,000 bytes. Of the 65,521 that may stay, 21,840 whole
  // characters fill 65,520, which leaves 8,160 dropped.
  EXPECT_EQ(capped.dropped_chars, 30000 - 65520 / 3);
  // The marker adds 13 characters, the ellipsis being one of them although it is three bytes long.
  EXPECT_EQ(chars(capped.text), 65520 / 3 + 13);
  // Capping a capped body changes nothing.
  EXPECT_EQ(cap_body_counted(capped.text).text, capped.text);
}

class FlowLog : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  // The state holds executors of io, so io is declared first and destroyed last. Nothing runs io
  // in these tests: what they check must have happened by the time push_flow returns.
  proxy::ProxyState state{io.get_executor(), io.get_executor()};

  // Leaves the id unset, since push_flow assigns it and returns it.
  static proxy::FlowEntry flow(std::string method) {
    proxy::FlowEntry e;
    e.method = std::move(method);
    e.status = 200;
    return e;
  }
};

TEST_F(FlowLog, IdsRiseFromOneAndAClearDoesNotReuseThem) {
  EXPECT_EQ(state.push_flow(flow("a")), 1u);
  EXPECT_EQ(state.push_flow(flow("b")), 2u);
  ASSERT_EQ(state.flows().size(), 2u);
  EXPECT_EQ(state.flows()[0].method, "a");
  state.clear_flows();
  EXPECT_TRUE(state.flows().empty());
  // Id 2 was handed out before the clear and now finds nothing; the next flow gets 3, so an old id
  // cannot show a different flow.
  EXPECT_EQ(state.flow_detail(2), std::nullopt);
  EXPECT_EQ(state.push_flow(flow("c")), 3u);
  EXPECT_EQ(state.flow_detail(3)->method, "c");
  EXPECT_EQ(state.flow_detail(0), std::nullopt);
  EXPECT_EQ(state.flow_detail(4), std::nullopt);
}

TEST_F(FlowLog, KeepsTheLatestFiveHundred) {
  for (int i = 1; i <= 501; ++i) state.push_flow(flow(std::to_string(i)));
  auto listed = state.flows();
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front().id, 2u);
  EXPECT_EQ(listed.back().id, 501u);
  // With flow 1 evicted, index 0 holds id 2 and index 499 holds id 501; a gap or a swap anywhere
  // between would fail here.
  for (std::size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i].id, i + 2);
  EXPECT_EQ(state.flow_detail(1), std::nullopt);
  EXPECT_EQ(state.flow_detail(2)->method, "2");
  EXPECT_EQ(state.flow_detail(501)->method, "501");
}

TEST_F(FlowLog, StoredBodiesAreCappedAndTheEventCarriesOnlyTheSummary) {
  auto [sender, receiver] = rt::unbounded_channel<proxy::ProxyEvent>();
  // The sink must be in place before the push, because the event is sent as the flow is stored.
  state.set_event_sink(std::move(sender));
  proxy::FlowEntry e = flow("tools/call x");
  e.req_json = std::string(70000, 'q');
  e.res_json = "{}";
  const auto id = state.push_flow(e);
  auto stored = state.flow_detail(id);
  ASSERT_TRUE(stored);
  // 65,521 bytes of the body and the 15 of the marker come to exactly the limit.
  EXPECT_EQ(stored->req_json.size(), 65536u);
  EXPECT_EQ(stored->res_json, "{}");
  auto event = receiver.try_recv();
  ASSERT_TRUE(event.ok());
  ASSERT_TRUE(std::holds_alternative<proxy::FlowEvent>(*event));
  EXPECT_EQ(std::get<proxy::FlowEvent>(*event).summary, stored->summary());
}

TEST_F(FlowLog, WithoutASinkFlowsAreStillStored) {
  state.push_flow(flow("a"));
  auto [sender, receiver] = rt::unbounded_channel<proxy::ProxyEvent>();
  state.set_event_sink(std::move(sender));
  receiver = {};  // the page's pump is gone: sending fails and is dropped
  state.push_flow(flow("b"));
  EXPECT_EQ(state.flows().size(), 2u);
}

TEST(RejectedFlow, RecordsTheRefusalWithTheDecodedSlugAndNothingElse) {
  const auto before = proxy::wall_clock_ms();
  auto e = proxy::rejected_flow("/mcp/%C3%BCber", "POST /mcp/%C3%BCber", "127.0.0.1", 401, R"({"error":"unauthorized"})");
  EXPECT_GE(e.ts_ms, before);
  // The literal is split because a hex escape takes every hex digit after it, and "be" would be
  // read as part of \xBC. The slug is decoded, while the method label below keeps the path as it
  // was sent.
  EXPECT_EQ(e.slug, "\xC3\xBC" "ber");
  EXPECT_EQ(e.server_id, std::nullopt);
  EXPECT_EQ(e.server_name, "");
  EXPECT_EQ(e.client, "127.0.0.1");
  EXPECT_EQ(e.method, "POST /mcp/%C3%BCber");
  EXPECT_EQ(e.req_json, "");
  EXPECT_EQ(e.res_json, R"({"error":"unauthorized"})");
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.ms, 0u);
  EXPECT_EQ(e.timing, (std::array<std::uint64_t, 3>{0, 0, 0}));
  EXPECT_EQ(e.tokens, 0u);
  EXPECT_EQ(e.direction, "in");
  // A path outside /mcp/ names no slug, so the field stays empty.
  EXPECT_EQ(proxy::rejected_flow("/other/x", "GET /other/x", "::1", 404, "{}").slug, "");
}

}  // namespace
