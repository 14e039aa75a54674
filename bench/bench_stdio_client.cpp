// Our MCP client against the TypeScript SDK's, both driving the same stdio server
// (node tests/fixtures/echo.mjs) with tools/call "echo". The reference side is
// bench/ts_client_bench.mjs, started once per benchmark; it measures inside node, so
// neither side counts process start-up or the handshake. Our side does the same work in
// this process on a default rt::Runtime (4 workers, as the application runs it).
//
// Every benchmark runs once (Iterations(1)) with manual time, and every pair shares the
// unit (microseconds), so the ratio scripts/run-benchmarks prints compares like with like:
//   stdio_call_sequential  mean time of one call, one after another, after 200 warm-up calls
//   stdio_call_concurrent  wall time of the whole batch / calls, i.e. 1 / throughput
//   stdio_connection_rss   KiB of client RSS per live connection, reported as if it were
//                          microseconds: the "time" column reads KiB.
// The labels carry the rest: median and p99, calls per second, and the client process's
// own CPU time and context switches per call (all its threads, not the server's), which
// latency alone hides. The "CPU" column is Google Benchmark's view of the main thread
// only, which here just waits; ignore it.
//
// Memory is measured in a fresh process on both sides (ours re-runs this binary), so heap
// left over from the other benchmarks does not hide what the connections take: one
// connection is opened and closed, RSS sampled, 50 opened together and each called once,
// RSS sampled again. Only the client process counts, not the servers. On node's side the
// young generation is left out (see the script for why; the label gives the figure with
// it), and it collects garbage before each sample. The label also gives the thread count
// before and after, to show whether connections cost threads.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/handshake.hpp"
#include "mcpkit/client.hpp"
#include "mcpkit/stdio_transport.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace {

using bench_support::fixed;
using bench_support::guarded;
using bench_support::run_json;

namespace asio = boost::asio;
using asio::awaitable;
using mcpkit::json;
using Clock = std::chrono::steady_clock;

const int kSequentialCalls = bench_support::sized(2000, 8);
const int kConcurrentCalls = bench_support::sized(5000, 8);
const int kInFlight = bench_support::sized(32, 4);
const int kConnections = bench_support::sized(50, 2);
// As in ts_client_bench.mjs.
const int kWarmupCalls = bench_support::sized(200, 2);
constexpr std::string_view kText = "the quick brown fox jumps over the lazy dog";

const std::string kFixtures = ZARVO_FIXTURES_DIR;
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/ts_client_bench.mjs";

json echo_params() {
  json arguments = json::object();
  arguments["text"] = kText;
  json params = json::object();
  params["name"] = "echo";
  params["arguments"] = std::move(arguments);
  return params;
}

// ---- the reference: one run of the node script ----

json run_reference(const std::string& args) {
  return run_json("node --expose-gc '" + kScript + "' '" + kFixtures + "' " + args);
}

// ---- our client ----

awaitable<mcpkit::RunningService> connect_echo(asio::any_io_executor ex) {
  mcpkit::ProcessSpec launch;
  launch.program = "node";
  launch.args = {kFixtures + "/echo.mjs"};
  auto transport = mcpkit::StdioTransport::start(ex, launch);
  if (!transport) throw std::runtime_error("spawn echo server: " + transport.error().message);
  std::unique_ptr<mcpkit::Connection> connection = std::move(transport).value();
  auto handler = std::make_shared<mcpkit::Handler>();
  auto handshake = mcpkit::serve_client(ex, std::move(connection), std::move(handler), mcp::initialize_params());
  auto service = co_await std::move(handshake);
  if (!service) throw std::runtime_error("handshake: " + service.error());
  co_return std::move(service).value();
}

// One echo round trip; anything but the text sent back is a failure.
awaitable<void> call_echo(mcpkit::ClientPeer peer) {
  auto call = peer.call_tool(echo_params());
  auto r = co_await std::move(call);
  if (!r) throw std::runtime_error("tools/call: " + r.error().display());
  json content = r->value("content", json());
  if (!content.is_array() || content.empty() || content[0].value("text", "") != kText)
    throw std::runtime_error("unexpected result " + r->dump());
}

awaitable<void> warm_up(mcpkit::ClientPeer peer) {
  for (int i = 0; i < kWarmupCalls; ++i) {
    auto call = call_echo(peer);
    co_await std::move(call);
  }
}

// Microseconds of each call, timed inside the runtime as node times inside its loop.
awaitable<std::vector<double>> timed_calls(mcpkit::ClientPeer peer, int n) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    auto call = call_echo(peer);
    co_await std::move(call);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  co_return us;
}

// CPU microseconds and context switches of this process, all its threads (the servers
// are children, not counted), as node's process.resourceUsage() gives them.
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

Usage per_call(const Usage& start, int calls) {
  Usage end = usage();
  return {(end.cpu_us - start.cpu_us) / calls, (end.switches - start.switches) / calls};
}

struct Batch {
  std::atomic<int> next{0};
  int calls = 0;
};

awaitable<void> batch_worker(mcpkit::ClientPeer peer, std::shared_ptr<Batch> batch) {
  while (batch->next.fetch_add(1) < batch->calls) {
    auto call = call_echo(peer);
    co_await std::move(call);
  }
}

// Waits for every task and rethrows the first failure.
void wait_all(const std::vector<rt::AbortHandle>& tasks) {
  std::exception_ptr first;
  for (const auto& t : tasks)
    if (auto e = t.wait(); e && !first) first = e;
  if (first) std::rethrow_exception(first);
}

long status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

long thread_count() {
  auto it = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(begin(it), end(it));
}

struct Slots {
  std::mutex mutex;
  std::vector<mcpkit::RunningService> services;
};

awaitable<void> open_one(asio::any_io_executor ex, std::shared_ptr<Slots> slots) {
  auto connect = connect_echo(ex);
  auto service = co_await std::move(connect);
  auto call = call_echo(service.peer());
  co_await std::move(call);
  std::lock_guard lock(slots->mutex);
  slots->services.push_back(std::move(service));
}

awaitable<void> close_one(mcpkit::RunningService service) { co_await service.cancel(); }

// The memory measurement, in a process of its own: the same steps as the node script's
// "connections" mode. Prints one JSON line.
int connections_child(int k) {
  rt::Runtime rt;
  auto ex = rt.executor();
  {
    auto first = rt.block_on(connect_echo(ex));
    rt.block_on(call_echo(first.peer()));
    rt.block_on(first.cancel());
  }
  long rss_before = status_kib("VmRSS:");
  long threads_before = thread_count();

  auto slots = std::make_shared<Slots>();
  std::vector<rt::AbortHandle> tasks;
  for (int i = 0; i < k; ++i) tasks.push_back(rt::spawn(ex, [ex, slots] { return open_one(ex, slots); }));
  wait_all(tasks);
  long rss_after = status_kib("VmRSS:");
  long threads_after = thread_count();

  tasks.clear();
  for (auto& s : slots->services) tasks.push_back(rt::spawn(ex, [s] { return close_one(s); }));
  wait_all(tasks);
  slots->services.clear();

  json out = {{"connections", k},
              {"rss_before_kib", rss_before},
              {"rss_after_kib", rss_after},
              {"kib_per_connection", static_cast<double>(rss_after - rss_before) / k},
              {"threads_before", threads_before},
              {"threads_after", threads_after}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

// ---- the pairs ----

struct Latency {
  double mean_us, median_us, p99_us;
};

Latency summarize(std::vector<double> us) {
  double mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
  std::sort(us.begin(), us.end());
  return {mean, us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The figures besides the time go into the label: the CSV output needs every row to
// carry the same counters, and these differ between the pairs.
std::string cost_text(const Usage& cost) {
  return "client CPU " + fixed(cost.cpu_us) + " us/call, " + fixed(cost.switches, 2) + " context switches/call";
}

Usage cost_of(const json& r) {
  return {r.at("cpu_us_per_call").get<double>(), r.at("switches_per_call").get<double>()};
}

void report_latency(benchmark::State& state, double mean_us, double median_us, double p99_us, const Usage& cost,
                    int calls) {
  state.SetIterationTime(mean_us * 1e-6);
  state.SetLabel(std::to_string(calls) + " calls, median " + fixed(median_us) + " us, p99 " + fixed(p99_us) +
                 " us, " + cost_text(cost));
}

void report_throughput(benchmark::State& state, double seconds, const Usage& cost, int calls) {
  state.SetIterationTime(seconds / calls);
  state.SetLabel(std::to_string(calls) + " calls, " + std::to_string(kInFlight) + " in flight, " +
                 fixed(calls / seconds, 0) + " calls/s, " + cost_text(cost));
}

void report_memory(benchmark::State& state, const json& r) {
  double kib = r.at("kib_per_connection").get<double>();
  state.SetIterationTime(kib * 1e-6);
  std::string label = fixed(kib) + " KiB RSS per connection over " + std::to_string(r.at("connections").get<int>());
  if (r.contains("raw_kib_per_connection"))
    label += " (young generation left out; " + fixed(r.at("raw_kib_per_connection").get<double>()) + " with it)";
  label += ", threads " + std::to_string(r.at("threads_before").get<int>()) + " -> " +
           std::to_string(r.at("threads_after").get<int>());
  state.SetLabel(label);
}

void sequential_ours(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    rt::Runtime rt;
    auto service = rt.block_on(connect_echo(rt.executor()));
    rt.block_on(warm_up(service.peer()));
    Usage before = usage();
    std::vector<double> us = rt.block_on(timed_calls(service.peer(), kSequentialCalls));
    Usage cost = per_call(before, kSequentialCalls);
    rt.block_on(service.cancel());
    Latency l = summarize(std::move(us));
    report_latency(state, l.mean_us, l.median_us, l.p99_us, cost, kSequentialCalls);
  });
}

void sequential_reference(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    json r = run_reference("sequential " + std::to_string(kSequentialCalls));
    report_latency(state, r.at("mean_us").get<double>(), r.at("median_us").get<double>(),
                   r.at("p99_us").get<double>(), cost_of(r), kSequentialCalls);
  });
}

void concurrent_ours(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    rt::Runtime rt;
    auto ex = rt.executor();
    auto service = rt.block_on(connect_echo(ex));
    rt.block_on(warm_up(service.peer()));
    auto batch = std::make_shared<Batch>();
    batch->calls = kConcurrentCalls;
    mcpkit::ClientPeer peer = service.peer();
    std::vector<rt::AbortHandle> workers;
    Usage before = usage();
    auto start = Clock::now();
    for (int i = 0; i < kInFlight; ++i)
      workers.push_back(rt::spawn(ex, [peer, batch] { return batch_worker(peer, batch); }));
    wait_all(workers);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Usage cost = per_call(before, kConcurrentCalls);
    rt.block_on(service.cancel());
    report_throughput(state, seconds, cost, kConcurrentCalls);
  });
}

void concurrent_reference(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    json r = run_reference("concurrent " + std::to_string(kConcurrentCalls) + " " + std::to_string(kInFlight));
    report_throughput(state, r.at("seconds").get<double>(), cost_of(r), kConcurrentCalls);
  });
}

void memory_ours(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    report_memory(state, run_json("'" + self + "' --connections-child " + std::to_string(kConnections)));
  });
}

void memory_reference(benchmark::State& state) {
  for (auto _ : state) guarded(state, [&] {
    report_memory(state, run_reference("connections " + std::to_string(kConnections)));
  });
}

}  // namespace

BENCHMARK(sequential_ours)->Name("stdio_call_sequential/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(sequential_reference)->Name("stdio_call_sequential/reference")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(concurrent_ours)->Name("stdio_call_concurrent/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(concurrent_reference)->Name("stdio_call_concurrent/reference")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(memory_ours)->Name("stdio_connection_rss/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(memory_reference)->Name("stdio_connection_rss/reference")->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return bench_support::main_with_child(argc, argv, "--connections-child", [](const std::vector<std::string>& args) {
    if (args.size() != 1) throw std::invalid_argument("--connections-child takes the number of connections");
    return connections_child(std::stoi(args[0]));
  });
}
