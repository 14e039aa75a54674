#pragma once
// Token counts of pieces the merge has already worked out, shared by every thread that
// counts. Bounded by construction: a fixed number of slots of fixed size, allocated once;
// a new piece takes a slot of its set and pushes out what was there, so no text, however
// hostile, makes it grow. Pieces longer than kMaxPiece are never kept.
//
// Lock-free: each slot carries a sequence number that is odd while the slot is written.
// A reader takes a slot's words only when the number was even and unchanged around its
// reads; a writer that finds the slot busy gives up (the piece is merely not kept).
// Every method may be called from any number of threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace bpe {

class PieceCache {
 public:
  // Pieces up to this many bytes are kept in short slots, longer ones up to kMaxPiece in
  // long slots: most pieces are short.
  static constexpr std::size_t kShortPiece = 48;
  static constexpr std::size_t kMaxPiece = 240;
  static constexpr std::size_t kWays = 4;

  // Slot counts are rounded up to a power of two, at least one set (kWays slots) each.
  explicit PieceCache(std::size_t short_slots = std::size_t{1} << 16, std::size_t long_slots = std::size_t{1} << 12);

  // The hash find() and insert() take: format::hash_key of the piece's bytes, which the
  // encoder has already computed for its whole-token lookup.
  static std::uint64_t hash(std::string_view piece);

  // The count kept for exactly these bytes, or 0 when none is.
  std::uint32_t find(std::string_view piece, std::uint64_t hash) const;
  std::uint32_t find(std::string_view piece) const { return find(piece, hash(piece)); }
  // Starts fetching the set find(piece, hash) reads first.
  void prefetch(std::size_t size, std::uint64_t hash) const {
    if (size <= kMaxPiece) __builtin_prefetch(table(size).set(hash));
  }
  // Keeps `count` (1 to 65535) for `piece`, unless the piece is too long or its slot busy.
  void insert(std::string_view piece, std::uint64_t hash, std::uint32_t count);
  void insert(std::string_view piece, std::uint32_t count) { insert(piece, hash(piece), count); }
  // Forgets everything (slots being written meanwhile may keep what they receive).
  void clear();

  std::size_t capacity() const { return (short_.sets + long_.sets) * kWays; }
  // Memory held, fixed at construction.
  std::size_t bytes() const { return (short_.sets * short_.stride + long_.sets * long_.stride) * 8; }

 private:
  struct Free {
    void operator()(std::atomic<std::uint64_t>* p) const;
  };
  // A set is one cache line of kWays (sequence number, tag) pairs, where the tag holds
  // the hash's high half, the piece's length and its count, so that a lookup reads one
  // line to find its way; then each way's piece bytes, zero-padded.
  struct Table {
    Table(std::size_t slots, std::size_t piece_words);
    std::atomic<std::uint64_t>* set(std::uint64_t hash) const { return words.get() + (hash & (sets - 1)) * stride; }
    std::atomic<std::uint64_t>* bytes(std::atomic<std::uint64_t>* set, std::size_t way) const {
      return set + 2 * kWays + way * piece_words;
    }

    std::size_t sets;
    std::size_t piece_words;
    std::size_t stride;  // words per set
    std::unique_ptr<std::atomic<std::uint64_t>[], Free> words;
  };
  const Table& table(std::size_t n) const { return n <= kShortPiece ? short_ : long_; }

  Table short_;
  Table long_;
};

}  // namespace bpe
