// Reading and writing a large state document: the strict reader (which keeps member
// order, duplicates and positions for exact error texts) against nlohmann's own parser
// as the reference, and the record writer against dumping an already built value.
// Pairs are named ".../ours" and ".../reference"; scripts/run-benchmarks prints ratios.
#include <benchmark/benchmark.h>

#include "jsonio/parser.hpp"
#include "store/store.hpp"

namespace {

store::AppData big_document() {
  store::AppData d;
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    d.servers.push_back({"id-" + n, "Server " + n,
                         {store::TransportConfig::Stdio{"npx", {"-y", "@scope/server-" + n, "--flag"}, {"KEY_" + n}}}});
    d.saved_inputs.push_back({"in-" + n, "id-" + n, "tool", "tool_" + n, "label " + n,
                              R"({"path":"/some/where/)" + n + R"(","depth":3,"follow":true})", 1765800000000u + i});
    store::Flag f;
    f.server_id = "id-" + n;
    f.kind = "tool";
    f.item = "tool_" + n;
    f.note = "Describe the parameters more precisely; é ü ✓";
    f.response_snapshot = std::string(400, 'x');
    d.flags.push_back(f);
  }
  return d;
}

const std::string& big_text() {
  static const std::string text = store::serialize(big_document());
  return text;
}

void parse_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto v = jsonio::parse(big_text());
    store::AppData d;
    benchmark::DoNotOptimize(read(*v, d));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_text().size()));
}

void parse_reference(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(big_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big_text().size()));
}

void write_ours(benchmark::State& state) {
  store::AppData d = big_document();
  for (auto _ : state) benchmark::DoNotOptimize(store::serialize(d));
}

void write_reference(benchmark::State& state) {
  auto j = nlohmann::ordered_json::parse(big_text());
  for (auto _ : state) benchmark::DoNotOptimize(j.dump(2));
}

}  // namespace

BENCHMARK(parse_ours)->Name("state_file_read/ours");
BENCHMARK(parse_reference)->Name("state_file_read/reference");
BENCHMARK(write_ours)->Name("state_file_write/ours");
BENCHMARK(write_reference)->Name("state_file_write/reference");
