#pragma once
// Ranked byte sequences of a byte-pair vocabulary, read in place from a packed image
// (vocab_format.hpp). Immutable; any number of threads may look up concurrently.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bpe/vocab_format.hpp"
#include "rt/result.hpp"

namespace bpe {

inline constexpr std::uint32_t kNoRank = format::kNone;

class Vocab {
 public:
  // Checks the image's header and sizes; the image must outlive the Vocab.
  static rt::Result<Vocab, std::string> view(std::span<const unsigned char> image);

  std::size_t size() const { return count_; }
  std::size_t max_token_len() const { return max_len_; }

  // The rank of exactly these bytes, or kNoRank.
  std::uint32_t rank(const unsigned char* p, std::size_t n) const { return rank(p, n, format::hash_key(p, n)); }
  // The same with the bytes' format::hash_key already at hand.
  std::uint32_t rank(const unsigned char* p, std::size_t n, std::uint64_t hash) const {
    std::size_t i = hash >> shift_;
    const std::uint64_t prefix = format::load_prefix(p, n);
    for (;; i = (i + 1) & mask_) {
      const format::Slot& s = slots_[i];
      if (s.len == 0) return kNoRank;
      if (s.len == n && s.prefix == prefix && (n <= 8 || std::memcmp(bytes_ + offsets_[s.rank] + 8, p + 8, n - 8) == 0))
        return s.rank;
    }
  }
  // Starts fetching the slot where merged(left, right) begins, unless the filter already
  // tells that the pair never joins.
  void prefetch_merged(std::uint32_t left, std::uint32_t right) const {
    const std::uint64_t hash = format::merge_hash(format::merge_key(left, right));
    if (may_join(hash)) __builtin_prefetch(&merges_[hash >> merge_shift_]);
  }

  // Starts fetching the slot where rank(.., hash) begins, for a lookup soon after.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash >> shift_]); }

  // rank(p, 2), from a direct table.
  std::uint32_t pair_rank(const unsigned char* p) const { return pairs_[p[0] << 8 | p[1]]; }
  // rank(&b, 1).
  std::uint32_t byte_rank(unsigned char b) const { return singles_[b]; }

  // The rank of the token that adjacent merge parts `left` and `right` join into, or
  // kNoRank: the rank of their joined bytes, for every pair the merge can meet (see
  // format::merge_key), found by ranks alone.
  std::uint32_t merged(std::uint32_t left, std::uint32_t right) const {
    const std::uint64_t key = format::merge_key(left, right);
    const std::uint64_t hash = format::merge_hash(key);
    if (!may_join(hash)) return kNoRank;
    for (std::size_t i = hash >> merge_shift_;; i = (i + 1) & merge_mask_) {
      const std::uint64_t e = merges_[i];
      if (e >> format::kRankBits == key) return static_cast<std::uint32_t>(e & format::kRankMask);
      if (e == format::kEmptyMerge) return kNoRank;
    }
  }

  std::uint32_t rank(std::string_view bytes) const {
    return rank(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  // The bytes of a rank below size().
  std::string_view token(std::uint32_t rank) const {
    return {reinterpret_cast<const char*>(bytes_ + offsets_[rank]), offsets_[rank + 1] - offsets_[rank]};
  }

 private:
  Vocab() = default;

  // False only for a pair that is surely not in the merge table.
  bool may_join(std::uint64_t merge_hash) const {
    const std::uint64_t bit = merge_hash & filter_mask_;
    return filter_[bit >> 6] >> (bit & 63) & 1;
  }

  const std::uint32_t* offsets_ = nullptr;
  const std::uint32_t* pairs_ = nullptr;
  const format::Slot* slots_ = nullptr;
  const unsigned char* bytes_ = nullptr;
  const std::uint64_t* merges_ = nullptr;
  const std::uint32_t* singles_ = nullptr;
  const std::uint64_t* filter_ = nullptr;
  std::uint64_t filter_mask_ = 0;
  std::size_t count_ = 0;
  std::size_t max_len_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t merge_mask_ = 0;
  unsigned merge_shift_ = 0;
};

}  // namespace bpe
