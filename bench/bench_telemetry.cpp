// "Copy diagnostics" reads the redacted tail of the newest log file. Ours (the tail reader
// with its eight PCRE2 replacements per line) against node doing the same read and the
// same eight replacements with RegExp (bench/telemetry_bench.mjs), on one file of
// ordinary log lines larger than the 16 KiB window. Each side takes the median pass of
// at least a second; the two take turns, two rounds each, and each keeps its faster
// round. Pairs are named ".../ours" and ".../reference"; scripts/run-benchmarks prints
// the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "telemetry/log_tail.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const double kSeconds = bench_support::sized(1.0, 0.0);
const std::size_t kMinPasses = bench_support::sized<std::size_t>(20, 1);
const int kRounds = bench_support::sized(2, 1);
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/telemetry_bench.mjs";

// Lines as the program writes them: a few carry what redaction replaces.
std::string log_text() {
  const char* messages[] = {
      R"({"message":"connected","server_id":"6f1c2a9e-3b7d-4c1a-9e2f-8a7b6c5d4e3f","transport":"stdio"})",
      R"({"message":"tools listed","count":"42","elapsed_ms":"17"})",
      R"({"message":"request failed","url":"https://api.example.com/v1/items?page=2","status":"502"})",
      R"({"message":"spawned","program":"/home/dev/.local/bin/server","args":"--port 8080"})",
      R"j({"message":"oauth token refresh failed (continuing)","error":"invalid_grant"})j",
      R"({"message":"proxy listening","addr":"127.0.0.1:8787"})",
      R"({"message":"best-effort auto-restore save failed","error":"io: No space left on device"})",
      R"({"message":"session opened","client":"claude-code","version":"1.0.2"})",
  };
  const char* targets[] = {"mcp", "catalog", "mcp", "mcp", "oauth", "proxy", "commands", "proxy"};
  std::string text;
  for (int i = 0; text.size() < 48 * 1024; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-12-15T09:%02d:%02d.%06dZ", (i / 60) % 60, i % 60, (i * 7919) % 1000000);
    text += std::string(R"({"timestamp":")") + stamp + R"(","level":"INFO","fields":)" + messages[i % 8] +
            R"(,"target":")" + targets[i % 8] + "\"}\n";
  }
  return text;
}

struct Fixture {
  fs::path dir;
  fs::path file;
  Fixture() {
    dir = fs::temp_directory_path() / ("bench_telemetry_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "mcp-zarvo.2026-12-15.log";
    std::ofstream(file, std::ios::binary) << log_text();
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

struct Result {
  double seconds = 0;  // median seconds per pass
  std::size_t bytes = 0;
};

Result measure_ours(const fs::path& dir) {
  for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(telemetry::read_latest_log_tail(dir));
  std::vector<double> passes;
  std::string text;
  auto begin = Clock::now();
  while (passes.size() < kMinPasses || std::chrono::duration<double>(Clock::now() - begin).count() < kSeconds) {
    auto t = Clock::now();
    text = telemetry::read_latest_log_tail(dir);
    passes.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  }
  std::sort(passes.begin(), passes.end());
  return {passes[passes.size() / 2], text.size()};
}

Result measure_node(const fs::path& file) {
  auto r = bench_support::run_json("node '" + kScript + "' '" + file.string() + "' " + std::to_string(kSeconds) +
                                   " " + std::to_string(kMinPasses));
  return {r.at("seconds").get<double>(), r.at("bytes").get<std::size_t>()};
}

struct Measured {
  Result ours;
  Result reference;
};

const Measured& measured() {
  static const Measured m = [] {
    Fixture f;
    Measured best;
    for (int round = 0; round < kRounds; ++round) {
      Result o = measure_ours(f.dir);
      Result n = measure_node(f.file);
      if (round == 0 || o.seconds < best.ours.seconds) best.ours = o;
      if (round == 0 || n.seconds < best.reference.seconds) best.reference = n;
    }
    return best;
  }();
  return m;
}

std::string label(const Measured& m) {
  // The texts are ASCII, so the two tails agree byte for byte when both redact alike.
  return "tail of " + std::to_string(m.ours.bytes) + " bytes (node: " + std::to_string(m.reference.bytes) + ")";
}

void tail_ours(benchmark::State& state) {
  for (auto _ : state)
    bench_support::guarded(state, [&] {
      state.SetIterationTime(measured().ours.seconds);
      state.SetLabel(label(measured()));
    });
}

void tail_reference(benchmark::State& state) {
  for (auto _ : state)
    bench_support::guarded(state, [&] {
      state.SetIterationTime(measured().reference.seconds);
      state.SetLabel("node RegExp; " + label(measured()));
    });
}

}  // namespace

BENCHMARK(tail_ours)->Name("log_tail_scrub/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(tail_reference)
    ->Name("log_tail_scrub/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
