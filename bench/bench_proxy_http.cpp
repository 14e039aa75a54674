// The proxy's HTTP endpoint against the TypeScript SDK's Streamable HTTP server
// (node tests/fixtures/http_sdk.mjs, stateful, its echo tool), both loaded by h2load over
// loopback. Ours is a real proxy::ProxyState behind its gate, bearer on, with the echo
// handler the tests use; it runs as this binary's "--serve" mode in a process of its own,
// so its RSS is its own. bench/proxy_http_bench.mjs starts either server, opens the
// sessions, runs h2load (or holds the streams for the memory figure) and prints one JSON
// line; every benchmark here is one run of it.
//
// Every benchmark runs once with manual time in microseconds, so the ratio
// scripts/run-benchmarks prints compares like with like:
//   proxy_http_call_{h1,h2c}  mean time of one tools/call, one at a time on one session
//   proxy_http_rate_{h1,h2c}  1 / calls per second of 32 sessions, each driven by its own
//                             h2load -c 1 (one session cannot carry concurrent calls with
//                             one JSON-RPC id, and h2load sends one body), counted while
//                             all 32 were running
//   proxy_http_session_rss    KiB of server RSS per open session with its GET stream held
//                             open (500 sessions), reported as if it were microseconds
// The labels carry the rest: median and p99 per call, calls per second, the RSS before
// and after and the server's thread count.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/manager.hpp"
#include "proxy/proxy_state.hpp"
#include "rt/runtime.hpp"
#include "store/records.hpp"
#include "support/echo_handler.hpp"

namespace {

using bench_support::fixed;
using bench_support::guarded;
using bench_support::run_json;
using nlohmann::json;

const std::string kFixtures = ZARVO_FIXTURES_DIR;
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/proxy_http_bench.mjs";
// The bearer token ours requires comes from the driver, so it is never printed.
constexpr const char* kTokenVariable = "PROXY_BENCH_TOKEN";

// ---- ours: the proxy in this process, until stdin ends ----

int serve() {
  const char* token = std::getenv(kTokenVariable);
  if (!token || !*token) {
    std::fprintf(stderr, "bench_proxy_http --serve: %s is not set\n", kTokenVariable);
    return 2;
  }
  if (sodium_init() < 0) return 1;
  rt::Runtime rt;
  proxy::ProxyState state(rt.executor(), rt.blocking_executor());
  state.set_handler_maker(testing_support::echo_maker());
  store::ProxyConfig config;
  config.host_mode = "loopback";
  config.port = 0;
  config.auth = "bearer";
  proxy::Ordered<std::vector<proxy::ServerRoute>> routes{{}, 1};
  proxy::Ordered<std::optional<std::string>> bearer{std::string(token), 1};
  auto started = rt.block_on(state.start(config, std::move(routes), std::move(bearer), mcp::McpManager(rt)));
  if (!started) {
    std::fprintf(stderr, "proxy start: %s\n", started.error().c_str());
    return 1;
  }
  const std::optional<proxy::BoundAddr> addr = state.active_addr();
  if (!addr) return 1;
  std::printf("listening %u\n", static_cast<unsigned>(addr->port));
  std::fflush(stdout);
  // As the fixtures do: the driver ends the server by closing its stdin.
  for (std::string line; std::getline(std::cin, line);) {
  }
  rt.block_on(state.stop());
  return 0;
}

// ---- the pairs: one driver run each ----

json run_driver(std::string_view side, std::string_view measure, std::string_view protocol = "") {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "node '" + kScript + "' '" + kFixtures + "' '" + self + "' " + std::string(side) + " " +
                        std::string(measure);
  if (!protocol.empty()) command += " " + std::string(protocol);
  return run_json(command);
}

// The server's own cost per call, which latency alone hides.
std::string cost_text(const json& r) {
  return ", server CPU " + fixed(r.at("server_cpu_us_per_call").get<double>()) + " us/call, " +
         fixed(r.at("server_switches_per_call").get<double>(), 2) + " context switches/call";
}

void report_call(benchmark::State& state, const json& r) {
  state.SetIterationTime(r.at("mean_us").get<double>() * 1e-6);
  state.SetLabel(std::to_string(r.at("calls").get<int>()) + " calls over " + r.at("protocol").get<std::string>() +
                 ", median " + fixed(r.at("median_us").get<double>()) + " us, p99 " +
                 fixed(r.at("p99_us").get<double>()) + " us" + cost_text(r));
}

void report_rate(benchmark::State& state, const json& r) {
  const double rate = r.at("calls_per_second").get<double>();
  state.SetIterationTime(1.0 / rate);
  state.SetLabel(std::to_string(r.at("calls").get<int>()) + " calls over " + r.at("protocol").get<std::string>() +
                 ", " + std::to_string(r.at("sessions").get<int>()) + " sessions, " + fixed(rate, 0) +
                 " calls/s while all ran (" + fixed(r.at("wall_calls_per_second").get<double>(), 0) +
                 " by wall time)" + cost_text(r));
}

void report_rss(benchmark::State& state, const json& r) {
  const double kib = r.at("kib_per_session").get<double>();
  state.SetIterationTime(kib * 1e-6);
  state.SetLabel(fixed(kib) + " KiB RSS per session over " + std::to_string(r.at("sessions").get<int>()) + " (" +
                 std::to_string(r.at("rss_before_kib").get<long>()) + " -> " +
                 std::to_string(r.at("rss_after_kib").get<long>()) + " KiB), server threads " +
                 std::to_string(r.at("threads").get<int>()));
}

using Report = void (*)(benchmark::State&, const json&);

void driven(benchmark::State& state, Report report, const char* side, const char* measure, const char* protocol) {
  for (auto _ : state) guarded(state, [&] { report(state, run_driver(side, measure, protocol)); });
}

}  // namespace

#define PROXY_PAIR(name, report, measure, protocol)                                                        \
  BENCHMARK_CAPTURE(driven, name##_ours, report, "ours", measure, protocol)                               \
      ->Name(#name "/ours")                                                                                \
      ->UseManualTime()                                                                                    \
      ->Iterations(1)                                                                                      \
      ->Unit(benchmark::kMicrosecond);                                                                     \
  BENCHMARK_CAPTURE(driven, name##_reference, report, "reference", measure, protocol)                     \
      ->Name(#name "/reference")                                                                           \
      ->UseManualTime()                                                                                    \
      ->Iterations(1)                                                                                      \
      ->Unit(benchmark::kMicrosecond)

PROXY_PAIR(proxy_http_call_h1, report_call, "call", "h1");
PROXY_PAIR(proxy_http_call_h2c, report_call, "call", "h2c");
PROXY_PAIR(proxy_http_rate_h1, report_rate, "rate", "h1");
PROXY_PAIR(proxy_http_rate_h2c, report_rate, "rate", "h2c");
PROXY_PAIR(proxy_http_session_rss, report_rss, "rss", "");

int main(int argc, char** argv) {
  return bench_support::main_with_child(argc, argv, "--serve", [](const std::vector<std::string>& args) {
    if (!args.empty()) throw std::invalid_argument("--serve takes no arguments");
    return serve();
  });
}
