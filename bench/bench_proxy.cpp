// The local proxy end to end, against the same work done without it. The client is the
// TypeScript SDK's (bench/proxy_bench.mjs); the proxy is a real commands::AppState set up
// as the application sets it up (the proxy's own handler, the manager's bridge, the event
// pumps feeding a page that discards what it gets), its servers added and connected by
// the commands, the proxy started from the saved settings with its bearer token.
//
// Calls: the SDK's Streamable HTTP server (tests/fixtures/http_sdk.mjs, JSON answers, no
// request log) and its tool "echo", called
//   direct  straight at the server           (the ".../reference" rows)
//   slug    through "/mcp/echo"              (".../ours" of the *_slug rows)
//   all     through "/mcp" as "echo__echo"   (".../ours" of the *_all rows)
//   relay   through the SDK relay            (".../reference" of the *_relay rows):
//           bench/proxy_relay.mjs, an SDK Server whose tools/call goes to an SDK Client
//           of the same server, in a process of its own
// in one driver run that takes the four in turn, round by round. Listing: "/mcp" over ten
// stdio catalog.mjs servers of 100 tools each, against the SDK listing the same ten
// servers itself over stdio, all at once.
//
// Every row runs once with manual time in microseconds, so the ratios scripts/run-benchmarks
// prints are proxied / direct, or proxied / relay for the *_relay rows:
//   proxy_call_median_*      median of 2,000 sequential calls
//   proxy_call_p99_*         99th percentile of the same calls
//   proxy_call_concurrent_*  time per call of 5,000 calls with 32 in flight, one session
//   proxy_call_60kb_*        median of 300 sequential calls whose text (sent and answered)
//                            is 60 KB, where the proxy's flow record weighs most
//   proxy_call_median_relay  "/mcp/echo" against the relay, median of the sequential calls
//   proxy_rss_relay          this process's RSS after the calls (the proxy and the app state
//                            around it) against the relay's, in KiB shown as microseconds
//   proxy_tools_list_all     median of 40 listings of all 1,000 tools
// The labels carry the rest, among it the flows the proxy recorded, this process's CPU
// time and context switches per flow over the whole driver run (every figure of both
// proxied targets at once), and the TCP connections the server accepted per call of each
// target. The context line "load" is /proc/loadavg at the start.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/event_pumps.hpp"
#include "app/runtime_size.hpp"
#include "commands/fixture.hpp"
#include "commands/proxy_engine.hpp"
#include "commands/server_config.hpp"
#include "commands/server_connection.hpp"
#include "proxy/handler/proxy_handler.hpp"
#include "rt/heap_memory.hpp"
#include "rt/runtime.hpp"
#include "support/node_server.hpp"
#include "support/temp_dir.hpp"
#include "tokens/tokens.hpp"

namespace {

using bench_support::fixed;
using bench_support::guarded;
using bench_support::run_json;
using nlohmann::json;

const std::string kFixtures = ZARVO_FIXTURES_DIR;
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/proxy_bench.mjs";
// The driver reads the proxy's token from here, so it never shows on a command line.
constexpr const char* kTokenVariable = "PROXY_BENCH_TOKEN";
const int kCatalogServers = bench_support::sized(10, 2);
const int kToolsEach = bench_support::sized(100, 5);

// The page of a real run would render these; here they are dropped once written.
class DiscardingApp : public commands::AppHandle {
 public:
  rt::Result<void, std::string> emit(std::string_view, const jsonio::ordered_json& payload) override {
    (void)jsonio::dump_compact(payload);
    return {};
  }
  rt::Result<void, std::string> open_url(std::string_view) override { return {}; }
};

// One application state with its proxy, torn down in order: proxy, connections, state,
// runtime, directory.
class ProxiedApp {
 public:
  ProxiedApp() : state_(testing_support::shared_app_state(dir_, rt_)) {
    state_->mcp.set_proxy_bridge(std::make_shared<proxy::ProxyState>(state_->proxy));
    state_->proxy.set_handler_maker(proxy::handler::proxy_handler_maker());
    auto [proxy_sender, proxy_receiver] = rt::unbounded_channel<proxy::ProxyEvent>();
    state_->proxy.set_event_sink(std::move(proxy_sender));
    boost::asio::co_spawn(rt_.executor(), app::forward_proxy_events(std::move(proxy_receiver), app_),
                          boost::asio::detached);
    auto [mcp_sender, mcp_receiver] = rt::unbounded_channel<mcp::McpEvent>();
    state_->mcp.set_event_sink(std::move(mcp_sender));
    boost::asio::co_spawn(rt_.executor(), app::forward_mcp_events(std::move(mcp_receiver), app_),
                          boost::asio::detached);
    state_->data.lock()->proxy.port = 0;
    // Flows count tokens; the encoder is built once per process, before anything is timed.
    (void)tokens::count_tokens("");
  }
  ~ProxiedApp() {
    rt_.block_on(state_->proxy.stop());
    for (const auto& id : rt_.block_on(state_->mcp.connected_ids())) rt_.block_on(state_->mcp.disconnect(id));
    state_.reset();
  }
  ProxiedApp(const ProxiedApp&) = delete;
  ProxiedApp& operator=(const ProxiedApp&) = delete;

  rt::Runtime& rt() { return rt_; }

  // Adds and connects a server; returns its id.
  std::string connect(std::string name, store::TransportConfig transport, secrets::SecretsInput secrets = {}) {
    auto added = rt_.block_on(commands::server_add_inner(*state_, std::move(name), std::move(transport),
                                                         std::move(secrets)));
    if (!added) throw std::runtime_error("server_add: " + added.error());
    auto connected = rt_.block_on(commands::server_connect(*app_, *state_, added->id));
    if (!connected) throw std::runtime_error("server_connect " + added->name + ": " + connected.error());
    return added->id;
  }

  // Starts the proxy from the saved settings (bearer auth, the default) and hands its
  // token to the driver through the environment.
  void start_proxy() {
    auto started = rt_.block_on(commands::start_proxy_engine(*state_));
    if (!started) throw std::runtime_error("proxy start: " + started.error());
    auto token = state_->proxy.token();
    if (!token) throw std::runtime_error("the proxy runs without a token");
    ::setenv(kTokenVariable, token->c_str(), 1);
  }

  std::string url(const std::string& path) const {
    auto addr = state_->proxy.active_addr();
    if (!addr) throw std::runtime_error("the proxy has no address");
    return "http://127.0.0.1:" + std::to_string(addr->port) + path;
  }

  std::string slug_of(const std::string& id) const {
    for (const auto& route : state_->proxy.routes())
      if (route.id == id) {
        if (route.status != "connected") throw std::runtime_error("route " + route.slug + " is " + route.status);
        return route.slug;
      }
    throw std::runtime_error("no route for server " + id);
  }

  // Flows recorded so far, to show the proxy kept a record of what it forwarded.
  std::uint64_t last_flow_id() {
    rt_.block_on(state_->proxy.recorded());
    auto flows = state_->proxy.flows();
    return flows.empty() ? 0 : flows.back().id;
  }

 private:
  testing_support::TempDir dir_;
  rt::Runtime rt_{app::kRuntimeWorkers, app::kRuntimeBlockingThreads, app::kRuntimeAnswerSpin};
  std::shared_ptr<commands::AppState> state_;
  std::shared_ptr<DiscardingApp> app_ = std::make_shared<DiscardingApp>();
};

std::string driver(const std::string& args) { return "node '" + kScript + "' '" + kFixtures + "' " + args; }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// CPU microseconds and context switches of this process, all its threads: while the
// driver runs, that is the proxy and the connection manager at work (the servers are
// children, not counted).
struct Usage {
  double cpu_us = 0;
  double switches = 0;
};

Usage usage() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// This process's resident set now, in KiB.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

// Runs the driver and adds what the proxy spent on it: "flows" recorded, "proxy_cpu_us",
// "proxy_switches" and the RSS at the end, "proxy_rss_kib".
json measured(ProxiedApp& app, const std::string& args) {
  const std::uint64_t flows_before = app.last_flow_id();
  const Usage before = usage();
  json figures = run_json(driver(args));
  const Usage after = usage();
  figures["proxy_cpu_us"] = after.cpu_us - before.cpu_us;
  figures["proxy_switches"] = after.switches - before.switches;
  figures["proxy_rss_kib"] = rss_kib();
  figures["flows"] = app.last_flow_id() - flows_before;
  return figures;
}

std::string proxy_cost_text(const json& all) {
  const double flows = all.at("flows").get<double>();
  auto per_flow = [&](const char* key) { return flows > 0 ? all.at(key).get<double>() / flows : 0; };
  return ", " + std::to_string(all.at("flows").get<long>()) + " flows, proxy CPU " + fixed(per_flow("proxy_cpu_us")) +
         " us/flow, " + fixed(per_flow("proxy_switches")) + " context switches/flow";
}

// The upstream's accepted connections per call of a target, when counted.
std::string connections_text(const json& s) {
  auto it = s.find("upstream_connections_per_call");
  if (it == s.end()) return "";
  return ", " + fixed(it->get<double>(), 4) + " upstream connections/call";
}

// Each driver run happens once, for the first row that needs it; the other rows read its
// figures (or its failure).
struct Run {
  std::optional<json> figures;
  std::optional<std::string> failure;
};

template <class F>
const json& once(Run& run, F measure) {
  if (!run.figures && !run.failure) {
    try {
      run.figures = measure();
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
  }
  if (run.failure) throw std::runtime_error(*run.failure);
  return *run.figures;
}

const json& call_figures() {
  static Run run;
  return once(run, [] {
    ProxiedApp app;
    testing_support::NodeServer echo(app.rt().executor(), "http_sdk.mjs",
                                     {{"FIXTURE_JSON", "1"}, {"FIXTURE_NO_LOG", "1"}});
    store::TransportConfig transport{store::TransportConfig::Http{echo.url(), store::AuthKind::None, {}, {}}};
    const std::string id = app.connect("echo", std::move(transport));
    app.start_proxy();
    const std::string slug = app.slug_of(id);
    const std::string upstream = echo.url();
    json targets = {
        {"direct", {{"url", upstream}, {"tool", "echo"}, {"upstream", upstream}}},
        {"slug", {{"url", app.url("/mcp/" + slug)}, {"tool", "echo"}, {"bearer", true}, {"upstream", upstream}}},
        {"all", {{"url", app.url("/mcp")}, {"tool", slug + "__echo"}, {"bearer", true}, {"upstream", upstream}}},
        {"relay", {{"relay", upstream}, {"tool", "echo"}, {"upstream", upstream}}}};
    return measured(app, "calls " + quoted(targets.dump()));
  });
}

const json& list_figures() {
  static Run run;
  return once(run, [] {
    ProxiedApp app;
    for (int i = 0; i < kCatalogServers; ++i) {
      secrets::SecretsInput secrets;
      secrets.env["FIXTURE_TOOL_COUNT"] = std::to_string(kToolsEach);
      store::TransportConfig transport{
          store::TransportConfig::Stdio{"node", {kFixtures + "/catalog.mjs"}, {}}};
      app.connect("catalog " + std::to_string(i), std::move(transport), std::move(secrets));
    }
    app.start_proxy();
    return measured(app, "list " + quoted(app.url("/mcp")) + " " + std::to_string(kCatalogServers) + " " +
                             std::to_string(kToolsEach));
  });
}

std::string latency_text(const json& s) {
  return std::to_string(s.at("calls").get<int>()) + " calls, median " + fixed(s.at("median_us").get<double>()) +
         " us, p99 " + fixed(s.at("p99_us").get<double>()) + " us, mean " + fixed(s.at("mean_us").get<double>()) +
         " us";
}

// One figure of the calls run: `section` ("sequential", "concurrent", "large") and `stat`
// of `target`.
void call_figure(benchmark::State& state, const char* target, const char* section, const char* stat) {
  for (auto _ : state) guarded(state, [&] {
    const json& all = call_figures();
    const json& s = all.at(target).at(section);
    state.SetIterationTime(s.at(stat).get<double>() * 1e-6);
    std::string label;
    if (std::string_view(section) == "concurrent") {
      const double us = s.at("us_per_call").get<double>();
      label = std::to_string(s.at("calls").get<int>()) + " calls, " + std::to_string(all.at("in_flight").get<int>()) +
              " in flight, " + fixed(1e6 / us, 0) + " calls/s";
    } else {
      label = latency_text(s);
      if (std::string_view(section) == "large")
        label += ", " + std::to_string(all.at("large_bytes").get<int>()) + "-byte text";
    }
    label += connections_text(all.at(target));
    // The proxy's CPU is that of the whole run (every figure of both proxied targets).
    if (std::string_view(target) == "slug" || std::string_view(target) == "all") label += proxy_cost_text(all);
    state.SetLabel(label);
  });
}

// Resident sets after the calls: this process (`ours`) or the relay's.
void rss_figure(benchmark::State& state, bool ours) {
  for (auto _ : state) guarded(state, [&] {
    const json& all = call_figures();
    const double kib = ours ? all.at("proxy_rss_kib").get<double>() : all.at("relay").at("rss_kib").get<double>();
    state.SetIterationTime(kib * 1e-6);
    state.SetLabel(std::string(ours ? "proxy" : "SDK relay") + " RSS " + fixed(kib / 1024) + " MiB after the calls");
  });
}

void list_figure(benchmark::State& state, const char* side) {
  for (auto _ : state) guarded(state, [&] {
    const json& all = list_figures();
    const json& s = all.at(side);
    state.SetIterationTime(s.at("median_us").get<double>() * 1e-6);
    std::string label = std::to_string(s.at("calls").get<int>()) + " listings of " +
                        std::to_string(all.at("tools").get<int>()) + " tools from " +
                        std::to_string(all.at("servers").get<int>()) + " servers, median " +
                        fixed(s.at("median_us").get<double>()) + " us, p99 " + fixed(s.at("p99_us").get<double>()) +
                        " us";
    if (std::string_view(side) == "proxied") label += proxy_cost_text(all);
    state.SetLabel(label);
  });
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

#define CALL_PAIR(name, target, section, stat)                                                  \
  BENCHMARK_CAPTURE(call_figure, name##_ours, target, section, stat)                           \
      ->Name(#name "/ours")                                                                    \
      ->UseManualTime()                                                                        \
      ->Iterations(1)                                                                          \
      ->Unit(benchmark::kMicrosecond);                                                         \
  BENCHMARK_CAPTURE(call_figure, name##_reference, "direct", section, stat)                    \
      ->Name(#name "/reference")                                                               \
      ->UseManualTime()                                                                        \
      ->Iterations(1)                                                                          \
      ->Unit(benchmark::kMicrosecond)

CALL_PAIR(proxy_call_median_slug, "slug", "sequential", "median_us");
CALL_PAIR(proxy_call_median_all, "all", "sequential", "median_us");
CALL_PAIR(proxy_call_p99_slug, "slug", "sequential", "p99_us");
CALL_PAIR(proxy_call_p99_all, "all", "sequential", "p99_us");
CALL_PAIR(proxy_call_concurrent_slug, "slug", "concurrent", "us_per_call");
CALL_PAIR(proxy_call_concurrent_all, "all", "concurrent", "us_per_call");
CALL_PAIR(proxy_call_60kb_slug, "slug", "large", "median_us");
CALL_PAIR(proxy_call_60kb_all, "all", "large", "median_us");

BENCHMARK_CAPTURE(call_figure, proxy_call_median_relay_ours, "slug", "sequential", "median_us")
    ->Name("proxy_call_median_relay/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(call_figure, proxy_call_median_relay_reference, "relay", "sequential", "median_us")
    ->Name("proxy_call_median_relay/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rss_figure, ours, true)
    ->Name("proxy_rss_relay/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rss_figure, reference, false)
    ->Name("proxy_rss_relay/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(list_figure, ours, "proxied")
    ->Name("proxy_tools_list_all/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(list_figure, reference, "direct")
    ->Name("proxy_tools_list_all/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // As the application sets it up.
  (void)rt::keep_freed_heap_memory(app::kHeapLargestFromHeap, app::kHeapKeptFree);
  benchmark::AddCustomContext("load", load_average());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
