// Our token counter (tokens::count_tokens over lib/bpe) against npm tiktoken (the
// reference core, compiled to WASM) and gpt-tokenizer (pure JavaScript), both driven by
// bench/tokens_bench.mjs. All three count the same texts, which this program gathers and
// hands to the script in a file:
//   - the Markdown and JSON of the MCP 2025-11-25 documents (protocol text and
//     schema.json), from ZARVO_MCP_DOCS_DIR or the environment variable of that name;
//     left out, and said so in the label, when the directory is absent;
//   - this repository's own Markdown;
//   - generated JSON (fixed seed): a tools/list result and a pretty-printed message log.
//
// Every benchmark runs once (Iterations(1)) with manual time in milliseconds:
//   token_count    the time of one pass over all texts, after a warm-up pass, averaged
//                  over the passes of about three seconds; the reference is the faster of
//                  the two, the labels give all three throughputs. Counts are compared
//                  text by text, and a difference is reported on stderr and in the label.
//   encoder_build  from nothing to a ready encoder that has counted once, in a fresh
//                  process on each side (ours re-runs this binary): for us the warm-up
//                  that start-up runs, for node the module load and encoder set-up.
// All measuring happens inside the first benchmark that needs it, so the "CPU" column says
// nothing; ignore it.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tokens/tokens.hpp"

namespace {

using bench_support::fixed;
using bench_support::guarded;
using bench_support::run_json;

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 3.0;
const std::string kFixtures = ZARVO_FIXTURES_DIR;
const std::string kScript = std::string(ZARVO_BENCH_DIR) + "/tokens_bench.mjs";

// ---- the corpus ----

struct Corpus {
  std::vector<std::string> texts;
  std::vector<std::string> names;
  std::size_t bytes = 0;
  std::string note;  // what was left out
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void add(Corpus& c, std::string name, std::string text) {
  c.bytes += text.size();
  c.names.push_back(std::move(name));
  c.texts.push_back(std::move(text));
}

// Files under `root` whose extension is one of `extensions`, in path order, skipping
// installed packages, build trees and hidden directories.
std::vector<fs::path> files_under(const fs::path& root, std::initializer_list<std::string_view> extensions) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "node_modules" || name == "build" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char* const kWords[] = {
    "server",       "client",     "tool",     "resource",    "prompt",    "request", "response", "session",
    "token",        "schema",     "the",      "a",           "of",        "to",      "and",      "returns",
    "when",         "with",       "optional", "required",    "list",      "value",   "string",   "number",
    "object",       "array",      "cursor",   "page",        "error",     "message", "progress", "cancel",
    "notification", "capability", "protocol", "version",     "transport", "stream",  "file",     "path",
    "user",         "weather",    "city",     "temperature", "forecast",  "query",   "search",   "results",
    "limit",        "offset",     "id",       "données",     "größe",     "café",    "naïve",    "résumé",
    "日本語",       "数据",       "сервер",   "запрос",      "😀",         "🚀"};

std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

json generated_tools(std::mt19937& rng) {
  json tools = json::array();
  for (int i = 0; i < 150; ++i) {
    json properties = json::object();
    json required = json::array();
    for (int p = 0, n = 1 + static_cast<int>(rng() % 6); p < n; ++p) {
      std::string key = std::string(kWords[rng() % 50]) + "_" + std::to_string(p);
      json prop = {{"type", p % 3 == 0   ? "string"
                            : p % 3 == 1 ? "number"
                                         : "boolean"},
                   {"description", words(rng, 4 + static_cast<int>(rng() % 12))}};
      if (p % 4 == 0) prop["enum"] = {"alpha", "beta", "gamma"};
      if (p % 5 == 1) prop["minimum"] = static_cast<int>(rng() % 100);
      properties[key] = std::move(prop);
      if (rng() % 2) required.push_back(key);
    }
    tools.push_back({{"name", std::string(kWords[rng() % 50]) + "_" + std::to_string(i)},
                     {"description", words(rng, 8 + static_cast<int>(rng() % 30))},
                     {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}}});
  }
  return {{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"tools", tools}}}};
}

json generated_log(std::mt19937& rng) {
  json log = json::array();
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) {
      log.push_back(
          {{"jsonrpc", "2.0"},
           {"id", i},
           {"method", "tools/call"},
           {"params", {{"name", kWords[rng() % 50]}, {"arguments", {{"q", words(rng, 5)}, {"n", rng() % 1000}}}}}});
    } else {
      log.push_back({{"jsonrpc", "2.0"},
                     {"id", i - 1},
                     {"result",
                      {{"content", {{{"type", "text"}, {"text", words(rng, 20 + static_cast<int>(rng() % 80))}}}},
                       {"isError", false},
                       {"elapsedMs", static_cast<double>(rng() % 100000) / 100.0}}}});
    }
  }
  return log;
}

Corpus load_corpus() {
  Corpus c;
  const char* env = std::getenv("ZARVO_MCP_DOCS_DIR");
  const fs::path docs = env && *env ? env : ZARVO_MCP_DOCS_DIR;
  if (fs::is_directory(docs)) {
    for (const auto& p : files_under(docs, {".md", ".json"})) add(c, p.string(), read_file(p));
  } else {
    c.note = "MCP documents not found at " + docs.string() + ", left out; ";
  }
  for (const auto& p : files_under(ZARVO_SOURCE_DIR, {".md"})) add(c, p.string(), read_file(p));
  std::mt19937 rng(20251125);
  add(c, "generated tools/list result", generated_tools(rng).dump());
  add(c, "generated message log", generated_log(rng).dump(2));
  return c;
}

// ---- the two sides ----

std::string node_command(const std::string& args) { return "node '" + kScript + "' '" + kFixtures + "' " + args; }

struct Side {
  std::string name;
  double seconds_per_pass = 0;
  std::vector<std::uint64_t> counts;
};

struct Counting {
  Corpus corpus;
  Side ours;
  std::vector<Side> references;  // tiktoken, gpt-tokenizer
  std::uint64_t tokens = 0;
  bool identical = true;
};

Side measure_ours(const Corpus& c) {
  tokens::warm_token_encoder();
  Side s{"ours", 0, {}};
  for (const auto& t : c.texts) s.counts.push_back(tokens::count_tokens(t));
  std::uint64_t sink = 0;
  int passes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (const auto& t : c.texts) sink += tokens::count_tokens(t);
    ++passes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kSeconds);
  benchmark::DoNotOptimize(sink);
  s.seconds_per_pass = elapsed / passes;
  return s;
}

std::vector<Side> measure_references(const Corpus& c) {
  char path[] = "/tmp/bench_tokens_corpus_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out << json(c.texts).dump();
  }
  json r;
  try {
    r = run_json(node_command("count '" + std::string(path) + "' " + std::to_string(kSeconds)));
  } catch (...) {
    fs::remove(path);
    throw;
  }
  fs::remove(path);
  std::vector<Side> sides;
  for (const char* name : {"tiktoken", "gpt-tokenizer"}) {
    const json& side = r.at(name);
    sides.push_back(
        {name, side.at("seconds_per_pass").get<double>(), side.at("counts").get<std::vector<std::uint64_t>>()});
  }
  return sides;
}

const Counting& counting() {
  static const Counting result = [] {
    Counting c;
    c.corpus = load_corpus();
    c.ours = measure_ours(c.corpus);
    c.references = measure_references(c.corpus);
    for (auto n : c.ours.counts) c.tokens += n;
    for (const Side& ref : c.references)
      for (std::size_t i = 0; i < c.corpus.texts.size(); ++i)
        if (ref.counts.at(i) != c.ours.counts[i]) {
          c.identical = false;
          std::fprintf(stderr, "bench_tokens: COUNT MISMATCH in %s: ours %llu, %s %llu\n", c.corpus.names[i].c_str(),
                       static_cast<unsigned long long>(c.ours.counts[i]), ref.name.c_str(),
                       static_cast<unsigned long long>(ref.counts[i]));
        }
    return c;
  }();
  return result;
}

double mb_per_s(const Counting& c, const Side& s) {
  return static_cast<double>(c.corpus.bytes) / s.seconds_per_pass / 1e6;
}

const Side& faster_reference(const Counting& c) {
  return *std::min_element(c.references.begin(), c.references.end(),
                           [](const Side& a, const Side& b) { return a.seconds_per_pass < b.seconds_per_pass; });
}

std::string count_label(const Counting& c) {
  std::string label = c.corpus.note + std::to_string(c.corpus.texts.size()) + " texts, " +
                      std::to_string(c.corpus.bytes) + " bytes, " + std::to_string(c.tokens) + " tokens; ours " +
                      fixed(mb_per_s(c, c.ours)) + " MB/s";
  for (const Side& ref : c.references) label += ", " + ref.name + " " + fixed(mb_per_s(c, ref)) + " MB/s";
  label += c.identical ? "; counts identical" : "; COUNTS DIFFER (see stderr)";
  return label;
}

void count_ours(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      const Counting& c = counting();
      state.SetIterationTime(c.ours.seconds_per_pass);
      state.SetLabel(count_label(c));
    });
}

void count_reference(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      const Counting& c = counting();
      const Side& ref = faster_reference(c);
      state.SetIterationTime(ref.seconds_per_pass);
      state.SetLabel(ref.name + " (the faster reference); " + count_label(c));
    });
}

// ---- building the encoder ----

// In a fresh process: the warm-up start-up runs, timed from its start to its end.
int build_child() {
  const auto start = Clock::now();
  tokens::warm_token_encoder();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s\n", json({{"seconds", seconds}, {"ready", tokens::ENCODER.get() != nullptr}}).dump().c_str());
  return 0;
}

void build_ours(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      json r = run_json("'" + self + "' --build-child");
      if (!r.at("ready").get<bool>()) throw std::runtime_error("the encoder could not be built");
      state.SetIterationTime(r.at("seconds").get<double>());
      state.SetLabel("fresh process, warm_token_encoder()");
    });
}

void build_reference(benchmark::State& state) {
  for (auto _ : state)
    guarded(state, [&] {
      double best = 0;
      std::string label = "fresh node process, module load and o200k_base set-up:";
      for (const char* name : {"tiktoken", "gpt-tokenizer"}) {
        double s = run_json(node_command(std::string("build ") + name)).at("seconds").get<double>();
        label += std::string(" ") + name + " " + fixed(s * 1e3) + " ms";
        if (best == 0 || s < best) best = s;
      }
      state.SetIterationTime(best);
      state.SetLabel(label + " (the faster is the reference)");
    });
}

}  // namespace

BENCHMARK(count_ours)->Name("token_count/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(count_reference)
    ->Name("token_count/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(build_ours)->Name("encoder_build/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(build_reference)
    ->Name("encoder_build/reference")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--build-child") return build_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
