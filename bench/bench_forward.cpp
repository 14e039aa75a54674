// What the proxy's server role costs to pass a large call on: 8 MiB of arguments made of
// empty objects ([{},{},...], the shape that costs most once built) read from the client's
// body and written as the line an upstream server gets.
//   forward_8mib_call/ours       the body read in part, its arguments kept as their checked
//                                text and written into the upstream message as it is
//   forward_8mib_call/reference  the body read whole into a value and that value written
//                                (how a forwarded call was passed on before)
// Each row's label gives the peak growth of this process's resident size over one call,
// in MiB, and the size of the line written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "mcpkit/request_preview.hpp"

namespace {

using mcpkit::json;

constexpr std::size_t kMiB = 1024 * 1024;

std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

const std::string& body() {
  static const std::string text = [] {
    std::string b = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo__nosuch","arguments":{"items":[)";
    while (b.size() < 8 * kMiB - 64) b += "{},";
    b.back() = ']';
    return b + "}}}";
  }();
  return text;
}

// The upstream message of the call in `message`: its name swapped, its arguments passed on.
std::string upstream_line_ours(mcpkit::Message message) {
  auto& request = std::get<mcpkit::Request>(message);
  mcpkit::Request upstream{mcpkit::RequestId(7), "tools/call", json{{"name", "nosuch"}}};
  std::shared_ptr<const std::string> text(request.unread, &request.unread->text);
  for (const auto& member : request.unread->members) {
    auto kept = mcpkit::RawJson::checked(text, std::string_view(*text).substr(member.offset, member.length), 2);
    if (!kept) throw std::runtime_error(kept.error());
    upstream.raw_params.emplace(member.name, std::move(*kept));
  }
  return mcpkit::serialize(upstream);
}

std::string upstream_line_reference(mcpkit::Message message) {
  auto& request = std::get<mcpkit::Request>(message);
  json params = json{{"name", "nosuch"}, {"arguments", std::move((*request.params)["arguments"])}};
  mcpkit::Request upstream{mcpkit::RequestId(7), "tools/call", std::move(params)};
  return mcpkit::serialize(upstream);
}

template <class Forward>
void forward(benchmark::State& state, Forward pass_on, bool in_part) {
  std::size_t peak = 0;
  std::size_t line = 0;
  for (auto _ : state) {
    std::string text = body();
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_bytes("VmRSS");
    auto message = in_part ? mcpkit::read_message(std::move(text)) : mcpkit::parse_message(text);
    if (!message) throw std::runtime_error(message.error());
    line = pass_on(std::move(*message)).size();
    peak = std::max(peak, status_bytes("VmHWM") - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
  state.SetLabel("peak +" + std::to_string(peak / kMiB) + " MiB, line " + std::to_string(line) + " B");
}

void forward_ours(benchmark::State& state) { forward(state, upstream_line_ours, true); }
void forward_reference(benchmark::State& state) { forward(state, upstream_line_reference, false); }

}  // namespace

BENCHMARK(forward_ours)->Name("forward_8mib_call/ours")->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(forward_reference)->Name("forward_8mib_call/reference")->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_MAIN();
