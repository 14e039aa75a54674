// "server_catalog" of a server with 1,000 tools (tests/fixtures/catalog.mjs with
// FIXTURE_TOOL_COUNT=1000, over stdio), split into the server's part and ours:
//   catalog_1000_tools/reference  the four list requests alone, answers received and
//                                 parsed but not looked at: what the server and the
//                                 transport take
//   catalog_1000_tools/ours       the whole fetch: the same requests, every item built
//                                 and counted, the reply written as JSON
//   catalog_items_1000_tools      our own work alone on records already received: items,
//                                 token counts, the reply's JSON text (the label gives the
//                                 token counting's share)
// The ratio printed for the pair is fetch / requests; the label of "ours" gives the
// difference, our own time beyond the server's answers. Means over kRounds rounds after
// a warm-up, manual time; the encoder is built before anything is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "mcp/manager.hpp"
#include "rt/runtime.hpp"
#include "tokens/tokens.hpp"

namespace {

using mcpkit::json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 50;
constexpr int kWarmup = 5;
const std::string kFixtures = ZARVO_FIXTURES_DIR;

struct Setup {
  rt::Runtime rt{4};
  mcp::McpManager manager{rt};
  mcpkit::ClientPeer peer;
  Setup() {
    tokens::warm_token_encoder();
    std::map<std::string, std::string> env = {{"FIXTURE_TOOL_COUNT", "1000"}};
    auto r = rt.block_on(manager.connect_stdio("bench", "node", {kFixtures + "/catalog.mjs"}, env));
    if (!r) throw std::runtime_error("connect: " + r.error().display());
    peer = *rt.block_on(manager.peer("bench"));
  }
  ~Setup() { rt.block_on(manager.disconnect("bench")); }
};

Setup& setup() {
  static Setup s;
  return s;
}

double raw_lists_ms() {
  auto& s = setup();
  auto start = Clock::now();
  for (auto [method, key] : {std::pair{"tools/list", "tools"}, {"resources/list", "resources"},
                             {"resources/templates/list", "resourceTemplates"}, {"prompts/list", "prompts"}}) {
    auto r = s.rt.block_on(s.peer.list_page(method, key, std::nullopt));
    if (!r && !r.error().rpc()) throw std::runtime_error(r.error().display());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double fetch_ms() {
  auto& s = setup();
  auto start = Clock::now();
  auto c = s.rt.block_on(catalog::fetch(s.peer));
  if (!c || c->tools.size() != 1000) throw std::runtime_error("fetch failed");
  benchmark::DoNotOptimize(catalog::write_json(*c).text);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean_of(double (*one)()) {
  for (int i = 0; i < kWarmup; ++i) one();
  double total = 0;
  for (int i = 0; i < kRounds; ++i) total += one();
  return total / kRounds;
}

double g_raw_ms = 0;

void BM_Requests(benchmark::State& state) {
  for (auto _ : state) {
    g_raw_ms = mean_of(raw_lists_ms);
    state.SetIterationTime(g_raw_ms / 1e3);
  }
}

void BM_Fetch(benchmark::State& state) {
  for (auto _ : state) {
    double ms = mean_of(fetch_ms);
    state.SetIterationTime(ms / 1e3);
    state.SetLabel("own time beyond the answers " + std::to_string(ms - g_raw_ms) + " ms (goal < 5 ms)");
  }
}

void BM_Items(benchmark::State& state) {
  auto& s = setup();
  auto page = s.rt.block_on(s.peer.list_page("tools/list", "tools", std::nullopt));
  if (!page) throw std::runtime_error(page.error().display());
  const json records = (*page)["tools"];
  auto one = [&] {
    std::vector<json> received(records.begin(), records.end());  // as the fetch has them: its own
    auto start = Clock::now();
    catalog::Catalog c;
    for (auto& r : received) c.tools.push_back(*catalog::tool_item(std::move(r)));
    benchmark::DoNotOptimize(catalog::write_json(c).text);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int i = 0; i < kWarmup; ++i) one();
    double total = 0;
    for (int i = 0; i < kRounds; ++i) total += one();
    state.SetIterationTime(total / kRounds / 1e3);
  }
}

BENCHMARK(BM_Requests)->Name("catalog_1000_tools/reference")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch)->Name("catalog_1000_tools/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Items)->Name("catalog_items_1000_tools")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
