#include "proxy/flow_log.hpp"

#include <chrono>

#include "proxy/slugs.hpp"

namespace proxy {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CappedBody cap_body_counted(std::string text) {
  // What a flow keeps is its text's capacity, not its size: a text grown by appending, or cut
  // from a longer one, would keep up to twice the cap, or all of what it was cut from.
  if (text.size() <= kBodyKept) {
    if (text.capacity() > kBodyKept) text.shrink_to_fit();
    return {std::move(text), 0};
  }
  std::size_t cut = kBodyKept - kTruncatedMarker.size();
  while (cut > 0 && is_continuation(text[cut])) --cut;
  std::uint64_t dropped = 0;
  for (std::size_t i = cut; i < text.size(); ++i)
    if (!is_continuation(text[i])) ++dropped;
  text.resize(cut);
  text += kTruncatedMarker;
  text.shrink_to_fit();
  return {std::move(text), dropped};
}

FlowSummary FlowLog::store(FlowEntry entry) {
  entry.id = ++next_id;
  FlowSummary summary = entry.summary();
  entries.push_back(std::move(entry));
  while (entries.size() > kFlowsKept) entries.pop_front();
  return summary;
}

std::vector<FlowSummary> FlowLog::summaries() const {
  std::vector<FlowSummary> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.summary());
  return out;
}

std::optional<FlowEntry> FlowLog::find(std::uint64_t id) const {
  // Ids rise from front to back, so the entry sits at a known distance from the front.
  if (entries.empty() || id < entries.front().id || id > entries.back().id) return std::nullopt;
  const auto& e = entries[id - entries.front().id];
  if (e.id != id) return std::nullopt;
  return e;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

FlowEntry rejected_flow(std::string_view path, std::string label, std::string client, std::uint16_t status,
                        std::string body) {
  FlowEntry e;
  e.ts_ms = wall_clock_ms();
  e.slug = slug_segment(path);
  e.client = std::move(client);
  e.method = std::move(label);
  e.res_json = std::move(body);
  e.status = status;
  e.direction = "in";
  return e;
}

}  // namespace proxy
