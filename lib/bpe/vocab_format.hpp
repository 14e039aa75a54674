#pragma once
// Layout of the packed vocabulary that tools/pack_vocab.cpp writes at build time and
// Vocab reads in place from the program image. Shared by both so they cannot drift.
//
//   Header
//   offsets  u32[count + 1]          token r is bytes[offsets[r], offsets[r + 1])
//   pairs    u32[65536]              rank of each two-byte sequence (first byte high), or
//                                    kNone: every merge starts with these lookups
//   singles  u32[256]                rank of each single byte: every merge starts from them
//   slots    Slot[1 << table_bits]   open addressing, linear probing, ranks by bytes
//   bytes    u8[bytes_len]           every token's bytes, in rank order
//   (padding to 8 bytes)
//   merges   u64[1 << merge_bits]    open addressing, linear probing: the rank of the token
//                                    that two adjacent tokens join into, by their ranks
//   filter   u64[1 << filter_bits]   one bit per value of merge_hash's low filter_bits
//                                    bits, set for every pair in merges: most pairs the
//                                    merge asks about never join, and this table is small
//                                    enough to stay in the cache where merges does not
//
// All integers are little-endian (the only byte order this builds for).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bpe::format {

inline constexpr std::uint32_t kMagic = 0x4b42'3230;  // "02BK"
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::uint32_t kNone = 0xffffffffu;
// Ranks in a merge entry take this many bits, so a vocabulary holds fewer tokens.
inline constexpr unsigned kRankBits = 20;
inline constexpr std::uint64_t kRankMask = (std::uint64_t{1} << kRankBits) - 1;
inline constexpr std::uint64_t kEmptyMerge = ~std::uint64_t{0};

struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t count;       // tokens, ranks 0 .. count - 1
  std::uint32_t table_bits;  // log2 of the slot count
  std::uint32_t bytes_len;
  std::uint32_t max_len;     // longest token, so longer pieces skip the whole-piece lookup
  std::uint32_t merge_bits;  // log2 of the merge slot count
  std::uint32_t merges;      // used merge slots
  std::uint32_t filter_bits;  // log2 of the filter's bit count, at least 6
  std::uint32_t reserved;     // zero
};
static_assert(sizeof(Header) == 40);

// One token per used slot. The first eight bytes sit in the slot itself, so a lookup of a
// short key (most of them) touches one cache line; len 0 marks an empty slot.
struct Slot {
  std::uint64_t prefix;  // the first min(len, 8) bytes, zero-padded
  std::uint32_t rank;
  std::uint32_t len;
};
static_assert(sizeof(Slot) == 16);

// The first min(n, 8) bytes of p as a little-endian word, zero-padded. Short keys are
// read in two overlapping loads rather than a copy of variable length, which costs a
// call on every lookup.
inline std::uint64_t load_prefix(const unsigned char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | std::uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return std::uint64_t{p[0]} | std::uint64_t{p[n >> 1]} << (8 * (n >> 1)) | std::uint64_t{p[n - 1]} << (8 * (n - 1));
}

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

// Hash of a key of any length; the slot index is its top table_bits bits.
inline std::uint64_t hash_key(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull * (n + 1);
  while (n > 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w) * 0xff51afd7ed558ccdull;
    p += 8;
    n -= 8;
  }
  return mix(h ^ load_prefix(p, n));
}

// The merge table holds one entry per token that the byte-pair merge can build: the two
// tokens its last join takes when the token's own bytes are merged alone. Whenever two
// adjacent parts of any piece join into a token, they are exactly that pair: the bytes
// under them were merged as if alone (joins across their edges never happened, or the
// edges would be gone), and the merge is deterministic. So looking pairs up by rank
// gives the same answers as looking their joined bytes up, without touching the bytes.
//
// An entry is left << 2 kRankBits | right << kRankBits | joined; kEmptyMerge is free.
inline std::uint64_t merge_key(std::uint32_t left, std::uint32_t right) {
  return std::uint64_t{left} << kRankBits | right;
}
inline std::uint64_t merge_entry(std::uint32_t left, std::uint32_t right, std::uint32_t joined) {
  return merge_key(left, right) << kRankBits | joined;
}
// The slot index is the top merge_bits bits, the filter's bit the low filter_bits bits.
inline std::uint64_t merge_hash(std::uint64_t key) { return mix(key * 0x9e3779b97f4a7c15ull); }

inline std::size_t offsets_at() { return sizeof(Header); }
inline std::size_t pairs_at(const Header& h) {
  std::size_t end = offsets_at() + (static_cast<std::size_t>(h.count) + 1) * 4;
  return (end + 63) / 64 * 64;
}
inline std::size_t singles_at(const Header& h) { return pairs_at(h) + 65536 * 4; }
inline std::size_t slots_at(const Header& h) { return singles_at(h) + 256 * 4; }
inline std::size_t bytes_at(const Header& h) { return slots_at(h) + (std::size_t{1} << h.table_bits) * sizeof(Slot); }
inline std::size_t merges_at(const Header& h) { return (bytes_at(h) + h.bytes_len + 7) / 8 * 8; }
inline std::size_t filter_at(const Header& h) { return merges_at(h) + (std::size_t{1} << h.merge_bits) * 8; }
inline std::size_t total_size(const Header& h) { return filter_at(h) + (std::size_t{1} << h.filter_bits) / 8; }

}  // namespace bpe::format
