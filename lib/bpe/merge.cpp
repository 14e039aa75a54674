#include "bpe/merge.hpp"

#include <algorithm>
#include <bit>

namespace bpe {
namespace {

// The scan over parts 0 .. parts - 1: tok[k] is part k's rank, joined[k] the rank parts k
// and k + 1 join into, start[k] (when kept) where part k begins, start[parts] the end.
// A join removes one entry by moving the rest down: for short pieces that is a few
// cache lines, cheaper than any linked structure. Returns the number of parts.
template <bool kStarts>
std::size_t scan(const Vocab& vocab, const unsigned char* p, std::size_t n, std::uint32_t* start, std::uint32_t* tok,
                 std::uint32_t* joined) {
  for (std::size_t k = 0; k < n; ++k) tok[k] = vocab.byte_rank(p[k]);
  if constexpr (kStarts)
    for (std::size_t k = 0; k <= n; ++k) start[k] = static_cast<std::uint32_t>(k);
  for (std::size_t k = 0; k + 1 < n; ++k) joined[k] = vocab.pair_rank(p + k);
  std::size_t parts = n;
  for (;;) {
    std::uint32_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < parts; ++k)
      if (joined[k] < best) {
        best = joined[k];
        at = k;
      }
    if (best == kNoRank) break;
    // Part at becomes the joined token; part at + 1 goes.
    tok[at] = best;
    std::copy(tok + at + 2, tok + parts, tok + at + 1);
    if (at + 2 < parts) std::copy(joined + at + 2, joined + parts - 1, joined + at + 1);
    if constexpr (kStarts) std::copy(start + at + 2, start + parts + 1, start + at + 1);
    --parts;
    // Both lookups miss the cache more often than not: start the second before the first.
    if (at > 0) vocab.prefetch_merged(tok[at - 1], tok[at]);
    if (at + 1 < parts) joined[at] = vocab.merged(tok[at], tok[at + 1]);
    if (at > 0) joined[at - 1] = vocab.merged(tok[at - 1], tok[at]);
  }
  return parts;
}

// Keys of the tournament tree: the pair's joined rank above its left part's offset, so
// the smallest key is the lowest rank, leftmost on ties; a pair that joins into nothing
// has rank kNoRank and so loses to every other.
std::uint64_t key(std::uint32_t rank, std::uint32_t at) { return std::uint64_t{rank} << 32 | at; }

struct Tree {
  explicit Tree(std::size_t n)
      : leaves(std::bit_ceil(std::max<std::size_t>(n, 2))), node(2 * leaves, key(kNoRank, 0)) {}

  void set(std::size_t at, std::uint64_t value) {
    std::size_t i = leaves + at;
    node[i] = value;
    for (i >>= 1; i > 0; i >>= 1) node[i] = std::min(node[2 * i], node[2 * i + 1]);
  }
  void build() {
    for (std::size_t i = leaves - 1; i > 0; --i) node[i] = std::min(node[2 * i], node[2 * i + 1]);
  }
  std::uint64_t top() const { return node[1]; }

  std::size_t leaves;
  std::vector<std::uint64_t> node;  // node[1] the root, leaf k at node[leaves + k]
};

// Parts are named by the offset they start at; next[k] is where the following part
// starts (n at the end), prev[k] where the preceding one does. Returns the part count;
// fills bounds and ranks when given.
std::size_t tree(const Vocab& vocab, const unsigned char* p, std::size_t size, std::vector<std::uint32_t>* bounds,
                 std::vector<std::uint32_t>* ranks) {
  const auto n = static_cast<std::uint32_t>(size);
  std::vector<std::uint32_t> next(n), prev(n), tok(n);
  Tree t(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    next[k] = k + 1;
    prev[k] = k - 1;
    tok[k] = vocab.byte_rank(p[k]);
    t.node[t.leaves + k] = key(k + 1 < n ? vocab.pair_rank(p + k) : kNoRank, k);
  }
  t.build();
  std::size_t parts = n;
  for (std::uint64_t top = t.top(); top >> 32 != kNoRank; top = t.top()) {
    const auto k = static_cast<std::uint32_t>(top);
    const std::uint32_t j = next[k];
    tok[k] = static_cast<std::uint32_t>(top >> 32);
    next[k] = next[j];
    if (next[j] < n) prev[next[j]] = k;
    --parts;
    t.set(j, key(kNoRank, j));
    if (k > 0) vocab.prefetch_merged(tok[prev[k]], tok[k]);
    t.set(k, key(next[k] < n ? vocab.merged(tok[k], tok[next[k]]) : kNoRank, k));
    if (k > 0) t.set(prev[k], key(vocab.merged(tok[prev[k]], tok[k]), prev[k]));
  }
  if (bounds) {
    bounds->clear();
    if (ranks) ranks->clear();
    for (std::uint32_t k = 0; k < n; k = next[k]) {
      bounds->push_back(k);
      if (ranks) ranks->push_back(tok[k]);
    }
    bounds->push_back(n);
  }
  return parts;
}

}  // namespace

void merge_scan(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
                std::vector<std::uint32_t>* ranks) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::vector<std::uint32_t> tok(n), joined(n);
  bounds.resize(n + 1);
  const std::size_t parts = scan<true>(vocab, p, n, bounds.data(), tok.data(), joined.data());
  bounds.resize(parts + 1);
  if (ranks) ranks->assign(tok.begin(), tok.begin() + static_cast<std::ptrdiff_t>(parts));
}

void merge_tree(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
                std::vector<std::uint32_t>* ranks) {
  tree(vocab, reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), &bounds, ranks);
}

void merge(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
           std::vector<std::uint32_t>* ranks) {
  if (piece.size() <= kScanMax)
    merge_scan(vocab, piece, bounds, ranks);
  else
    merge_tree(vocab, piece, bounds, ranks);
}

std::size_t merge_count(const Vocab& vocab, std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  if (piece.size() > kScanMax) return tree(vocab, p, piece.size(), nullptr, nullptr);
  std::uint32_t tok[kScanMax], joined[kScanMax];
  return scan<false>(vocab, p, piece.size(), nullptr, tok, joined);
}

}  // namespace bpe
