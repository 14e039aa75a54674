#pragma once
// What the side-by-side benchmarks share: running the reference side's script, labels,
// and turning a failed run into a skipped benchmark instead of a crash.

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench_support {

// make bench-smoke (BENCH_SMOKE=1) runs each benchmark at its smallest size, only to show
// that it still runs to its end; its figures then mean nothing.
inline bool smoke() {
  const char* v = std::getenv("BENCH_SMOKE");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

// `full` in a measuring run, `least` in a smoke run.
template <class T>
T sized(T full, T least) {
  return smoke() ? least : full;
}

// Runs `command` through the shell and parses the last line it prints as JSON.
inline nlohmann::json run_json(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
  auto last = out.find_last_not_of('\n');
  if (last == std::string::npos) throw std::runtime_error("no output: " + command);
  auto begin = out.rfind('\n', last);
  return nlohmann::json::parse(out.substr(begin == std::string::npos ? 0 : begin + 1));
}

inline std::string fixed(double v, int decimals = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

template <class F>
void guarded(benchmark::State& state, F body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The main of a benchmark binary that also runs as a process of its own: started with
// `flag` first, it runs `child` on the arguments after it (a failure goes to stderr and
// exits 1); otherwise it runs the benchmarks.
template <class F>
int main_with_child(int argc, char** argv, std::string_view flag, F child) {
  if (argc >= 2 && std::string_view(argv[1]) == flag) {
    try {
      return child(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
