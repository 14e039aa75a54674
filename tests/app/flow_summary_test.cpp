// The flow summary as the page's flow list and the "proxy-flow" event read it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "flow_sample.hpp"
#include "jsonio/write.hpp"
#include "proxy/events.hpp"

namespace {

// Checks the JSON that proxy::to_json makes from a flow summary. The filled-in sample gets a
// status of 504 so that the tests do not rest on the success value, while the gate refusal starts
// from a default summary to show what unset fields become. Between them the tests compare whole
// text, key order and the largest values.
proxy::FlowSummary sample() {
  proxy::FlowSummary f = testing_support::sample_flow(7, "srv-1");
  f.status = 504;
  return f;
}

TEST(FlowSummaryJson, WritesEveryKeyInTheListOrder) {
  EXPECT_EQ(jsonio::dump_compact(proxy::to_json(sample())),
            R"({"id":7,"tsMs":1765800000007,"serverId":"srv-1","serverName":"Files \"local\"",)"
            R"("slug":"files-local","client":"claude-code","method":"tools/call read_file","status":504,)"
            R"("ms":30001,"timing":[1,30000,0],"tokens":42,"direction":"in"})");
}

TEST(FlowSummaryJson, NoServerIsNullAndTheKeyStays) {
  proxy::FlowSummary f;  // a refusal at the gate: no server, empty name and slug
  f.id = 1;
  f.client = "127.0.0.1";
  f.method = "POST /mcp/nope";
  f.status = 404;
  f.direction = "in";
  jsonio::ordered_json j = proxy::to_json(f);
  std::vector<std::string> keys;
  // Collects the keys in the order they were inserted, so a moved key fails as well as a missing
  // one.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tsMs", "serverId", "serverName", "slug", "client", "method",
                                            "status", "ms", "timing", "tokens", "direction"}));
  EXPECT_TRUE(j["serverId"].is_null());
  EXPECT_EQ(jsonio::dump_compact(j),
            R"({"id":1,"tsMs":0,"serverId":null,"serverName":"","slug":"","client":"127.0.0.1",)"
            R"("method":"POST /mcp/nope","status":404,"ms":0,"timing":[0,0,0],"tokens":0,"direction":"in"})");
}

TEST(FlowSummaryJson, LargestNumbersAreWrittenExactly) {
  // This is 18446744073709551615, beyond what a double holds exactly; a detour through floating
  // point would change the digits.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  proxy::FlowSummary f = sample();
  f.id = kMax;
  f.ts_ms = kMax;
  f.ms = kMax;
  f.timing = {kMax, 0, kMax};
  f.tokens = kMax;
  f.status = std::numeric_limits<std::uint16_t>::max();
  f.server_id = "";  // an empty id is still an id, not none
  std::string text = jsonio::dump_compact(proxy::to_json(f));
  // Searching for neighbouring keys in one piece checks their order along with the values.
  EXPECT_NE(text.find(R"("id":18446744073709551615,"tsMs":18446744073709551615,"serverId":"",)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("status":65535,"ms":18446744073709551615,)"
                      R"("timing":[18446744073709551615,0,18446744073709551615],"tokens":18446744073709551615,)"),
            std::string::npos)
      << text;
}

}  // namespace
