#include "bpe/merge.hpp"

#include <algorithm>
#include <bit>
#include <climits>

namespace bpe {
namespace {

// The scan, for pieces of at most kScanMax bytes. Parts are named by the offset they
// start at, and never move: key[k] belongs to the pair of part k and the part after it,
// as that pair's joined rank above k, so the smallest key is the lowest rank, leftmost on
// ties, and tells where it is. A pair that joins into nothing, or a part that is gone,
// has kNoKey. Finding the smallest key is then one pass of vector minima over a small
// array, with no branch to mispredict and nothing to move when parts join.
constexpr std::int32_t kNoKey = INT32_MAX;
constexpr unsigned kOffsetBits = 10;
static_assert(kScanMax <= std::size_t{1} << kOffsetBits);
static_assert(format::kRankBits + kOffsetBits < 31, "keys are positive int32 below kNoKey");

std::int32_t scan_key(std::uint32_t rank, std::size_t at) {
  return rank == kNoRank ? kNoKey : static_cast<std::int32_t>(rank << kOffsetBits | at);
}

struct Scan {
  alignas(64) std::int32_t key[kScanMax];
  std::uint32_t tok[kScanMax];   // the rank of the part starting here
  std::uint16_t next[kScanMax];  // where the part after it starts (the piece's size at the end)
  std::uint16_t prev[kScanMax];  // where the part before it starts
};

// The thread-checked build has one: ThreadSanitizer instruments the chooser that
// target_clones adds (an ifunc resolver), and the loader runs it before the sanitizer's
// runtime is up.
#if defined(__SANITIZE_THREAD__)
#define BPE_CLONED_FOR_AVX2
#else
#define BPE_CLONED_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#endif

// Keys are read eight at a time, so that the smallest is a few vector minima.
constexpr std::size_t kLanes = 8;

// Joins the parts of p[0, n), 2 <= n <= kScanMax; returns how many are left. Built
// twice, and the one the processor can run is chosen at load time: with AVX2 a vector
// minimum takes eight keys in one instruction, with SSE2 four in four.
BPE_CLONED_FOR_AVX2 std::size_t join_all(const Vocab& vocab, const unsigned char* p, std::size_t n, Scan& s) {
  const std::size_t width = (n - 1 + kLanes - 1) / kLanes * kLanes;
  for (std::size_t k = 0; k < n; ++k) {
    s.tok[k] = vocab.byte_rank(p[k]);
    s.next[k] = static_cast<std::uint16_t>(k + 1);
    s.prev[k] = static_cast<std::uint16_t>(k - 1);
  }
  for (std::size_t k = 0; k + 1 < n; ++k) s.key[k] = scan_key(vocab.pair_rank(p + k), k);
  for (std::size_t k = n - 1; k < width; ++k) s.key[k] = kNoKey;
  std::size_t parts = n;
  for (;;) {
    std::int32_t best = kNoKey;
    for (std::size_t k = 0; k < width; ++k) best = s.key[k] < best ? s.key[k] : best;
    if (best == kNoKey) break;
    // Part at becomes the joined token; the part after it goes.
    const std::size_t at = static_cast<std::size_t>(best) & ((std::size_t{1} << kOffsetBits) - 1);
    const std::size_t gone = s.next[at];
    const std::size_t after = s.next[gone];
    s.tok[at] = static_cast<std::uint32_t>(best) >> kOffsetBits;
    s.key[gone] = kNoKey;
    s.next[at] = static_cast<std::uint16_t>(after);
    if (after < n) s.prev[after] = static_cast<std::uint16_t>(at);
    --parts;
    // Both lookups miss the cache more often than not: start the second before the first.
    if (at > 0) vocab.prefetch_merged(s.tok[s.prev[at]], s.tok[at]);
    s.key[at] = after < n ? scan_key(vocab.merged(s.tok[at], s.tok[after]), at) : kNoKey;
    if (at > 0) s.key[s.prev[at]] = scan_key(vocab.merged(s.tok[s.prev[at]], s.tok[at]), s.prev[at]);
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
  if (n > kScanMax) return merge_tree(vocab, piece, bounds, ranks);
  Scan scan;
  join_all(vocab, p, n, scan);
  bounds.clear();
  if (ranks) ranks->clear();
  for (std::size_t k = 0; k < n; k = scan.next[k]) {
    bounds.push_back(static_cast<std::uint32_t>(k));
    if (ranks) ranks->push_back(scan.tok[k]);
  }
  bounds.push_back(static_cast<std::uint32_t>(n));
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
  Scan scan;
  return join_all(vocab, p, piece.size(), scan);
}

}  // namespace bpe
