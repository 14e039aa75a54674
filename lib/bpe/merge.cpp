#include "bpe/merge.hpp"

#include <algorithm>
#include <functional>
#include <queue>

namespace bpe {
namespace {

// Up to this length the quadratic scan beats the heap's bookkeeping.
constexpr std::size_t kScanMax = 128;

}  // namespace

void merge(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds) {
  if (piece.size() <= kScanMax)
    merge_scan(vocab, piece, bounds);
  else
    merge_heap(vocab, piece, bounds);
}

void merge_scan(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  // start[k] is where part k begins; rank[k] the rank of part k joined with part k + 1.
  bounds.resize(n + 1);
  std::uint32_t* start = bounds.data();
  std::uint32_t rank_buf[kScanMax + 1];
  std::vector<std::uint32_t> rank_heap;
  std::uint32_t* rank = rank_buf;
  if (n > kScanMax) {
    rank_heap.resize(n + 1);
    rank = rank_heap.data();
  }
  std::size_t parts = n;  // entries 0 .. parts, the last one the end
  for (std::size_t k = 0; k <= n; ++k) start[k] = static_cast<std::uint32_t>(k);
  for (std::size_t k = 0; k + 1 < n; ++k) rank[k] = vocab.pair_rank(p + k);
  rank[n - 1] = kNoRank;

  auto joined = [&](std::size_t k) {  // rank of parts k and k + 1 joined (after a merge)
    return k + 2 <= parts ? vocab.rank(p + start[k], start[k + 2] - start[k]) : kNoRank;
  };
  for (;;) {
    std::uint32_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < parts; ++k)
      if (rank[k] < best) {
        best = rank[k];
        at = k;
      }
    if (best == kNoRank) break;
    // Join parts at and at + 1.
    std::copy(start + at + 2, start + parts + 1, start + at + 1);
    std::copy(rank + at + 2, rank + parts, rank + at + 1);
    --parts;
    rank[at] = joined(at);
    if (at > 0) rank[at - 1] = joined(at - 1);
  }
  bounds.resize(parts + 1);
}

void merge_heap(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::uint32_t n = static_cast<std::uint32_t>(piece.size());
  // Parts are named by the offset they start at; next[k] is where the following part
  // starts (n at the end), prev[k] where the preceding one does.
  std::vector<std::uint32_t> next(n + 1), prev(n + 1), rank(n + 1);
  for (std::uint32_t k = 0; k <= n; ++k) {
    next[k] = k + 1;
    prev[k] = k - 1;
  }
  auto pair_rank = [&](std::uint32_t k) {  // part k joined with its successor
    if (next[k] >= n) return kNoRank;
    const std::uint32_t len = next[next[k]] - k;
    return len == 2 ? vocab.pair_rank(p + k) : vocab.rank(p + k, len);
  };
  // Entries are (rank << 32 | start): the smallest is the lowest rank, leftmost on ties.
  // Stale entries (a part since merged away or re-ranked) are skipped when popped.
  std::vector<std::uint64_t> entries;
  entries.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    rank[k] = pair_rank(k);
    if (rank[k] != kNoRank) entries.push_back(std::uint64_t{rank[k]} << 32 | k);
  }
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap(std::greater<>(),
                                                                                      std::move(entries));
  std::vector<bool> gone(n + 1, false);
  while (!heap.empty()) {
    const std::uint64_t top = heap.top();
    heap.pop();
    const auto k = static_cast<std::uint32_t>(top);
    const auto r = static_cast<std::uint32_t>(top >> 32);
    if (gone[k] || rank[k] != r) continue;
    // A part's pair only ever grows, so a stale entry never carries the current rank.
    const std::uint32_t j = next[k];
    gone[j] = true;
    next[k] = next[j];
    if (next[j] < n) prev[next[j]] = k;
    rank[k] = pair_rank(k);
    if (rank[k] != kNoRank) heap.push(std::uint64_t{rank[k]} << 32 | k);
    if (k > 0) {
      const std::uint32_t before = prev[k];
      rank[before] = pair_rank(before);
      if (rank[before] != kNoRank) heap.push(std::uint64_t{rank[before]} << 32 | before);
    }
  }
  bounds.clear();
  for (std::uint32_t k = 0; k < n; k = next[k]) bounds.push_back(k);
  bounds.push_back(n);
}

}  // namespace bpe
