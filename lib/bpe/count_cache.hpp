#pragma once
// Token counts of pieces the merge has already worked out, shared by every thread that
// counts. Bounded by construction: a fixed number of slots of fixed size, allocated once;
// a new piece takes a slot of its set and pushes out what was there, so no text, however
// hostile, makes it grow. Pieces longer than kMaxPiece are never kept.
//
// The memory is mapped zeroed and untouched, so that only the sets in use take room.
//
// Lock-free: each slot carries a sequence number that is odd while the slot is written.
// A reader takes a slot's words only when the number was even and unchanged around its
// reads; a writer that finds the slot busy gives up (the piece is merely not kept).
// Every method may be called from any number of threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bpe {

class CountCache {
 public:
  // Pieces up to kWordPiece bytes, tokens or not, are kept with their count in one word
  // each, eight to a cache line: the pieces of hard text are mostly this short, and one
  // such lookup spares both the vocabulary's and the merge's.
  static constexpr std::size_t kWordPiece = 7;

  // Longer pieces are kept by length in one of four tables, 9 MiB with the words at
  // most: up to kTinyPiece bytes tokens too, above only pieces that need merging (the
  // vocabulary answers for tokens first). The short table has slots for twice the
  // 30,000 distinct pieces of 17 to 48 bytes in 256 KiB of mixed-script text
  // (identifiers that change script, long RTL and CJK runs): with half as many,
  // counting it again often found them pushed out. The huge table keeps the runs of scripts written without spaces
  // (Thai, Japanese), whose pieces are sentences of hundreds of bytes and the costliest
  // to merge again. Up to kTinyPiece bytes a set is one cache line of two slots, each
  // its sequence number, tag and bytes, so that a lookup reads one line. Above, a set of
  // four slots starts with one line of the four sequence numbers and tags, and a lookup
  // reads that line and the bytes of the slot whose tag fits.
  static constexpr std::size_t kTinyPiece = 16;
  static constexpr std::size_t kShortPiece = 48;
  static constexpr std::size_t kLongPiece = 240;
  static constexpr std::size_t kMaxPiece = 1024;

  // Slot counts per table are rounded up to a power of two, at least one set each.
  explicit CountCache(std::size_t tiny_slots = std::size_t{1} << 16, std::size_t short_slots = std::size_t{1} << 16,
                      std::size_t long_slots = std::size_t{1} << 12, std::size_t word_slots = std::size_t{1} << 17,
                      std::size_t huge_slots = std::size_t{1} << 10);

  // The hash find() and insert() take: format::hash_key of the piece's bytes, which the
  // encoder has already computed for its whole-token lookup.
  static std::uint64_t hash(std::string_view piece);

  // The count kept for exactly these bytes, or 0 when none is.
  std::uint32_t find(std::string_view piece, std::uint64_t hash) const;
  std::uint32_t find(std::string_view piece) const { return find(piece, hash(piece)); }
  // Starts fetching the line find(piece, hash) reads first.
  void prefetch(std::size_t size, std::uint64_t hash) const {
    if (size <= kMaxPiece) {
      const Table& t = table(size);
      __builtin_prefetch(t.words.at + t.set(hash));
    }
  }
  // Keeps `count` (1 to 65535) for `piece`, unless the piece is too long or its slot busy.
  void insert(std::string_view piece, std::uint64_t hash, std::uint32_t count);
  void insert(std::string_view piece, std::uint32_t count) { insert(piece, hash(piece), count); }
  // The same for pieces of 1 to kWordPiece bytes, whose count is 1 to kWordPiece.
  std::uint32_t find_word(std::string_view piece, std::uint64_t hash) const;
  void prefetch_word(std::uint64_t hash) const { __builtin_prefetch(words_.at + word_set(hash)); }
  void insert_word(std::string_view piece, std::uint64_t hash, std::uint32_t count);

  // Forgets everything (slots being written meanwhile may keep what they receive).
  void clear();

  // Slots in all, and the memory they take, fixed at construction.
  std::size_t capacity() const;
  std::size_t bytes() const;

 private:
  // Words in mapped memory, each read and written only as std::atomic_ref.
  struct Mapped {
    explicit Mapped(std::size_t words);
    ~Mapped();
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    std::atomic_ref<std::uint64_t> operator[](std::size_t i) const { return std::atomic_ref<std::uint64_t>(at[i]); }

    std::uint64_t* at;
    std::size_t size;  // words
  };
  // A table's sets of `ways` slots. A slot's tag holds the hash's high half, the piece's
  // length and its count; its bytes are the piece's, zero-padded.
  struct Table {
    Table(std::size_t slots, std::size_t ways, std::size_t piece_words, bool tags_first);
    // Word offsets: where a set starts, and a slot's sequence number and bytes in it.
    std::size_t set(std::uint64_t hash) const { return (hash & (sets - 1)) * stride; }
    std::size_t seq(std::size_t set, std::size_t way) const { return set + way * (tags_first ? 2 : 2 + piece_words); }
    std::size_t bytes(std::size_t set, std::size_t way) const {
      return tags_first ? set + 2 * ways + way * piece_words : seq(set, way) + 2;
    }

    std::size_t sets;
    std::size_t ways;
    std::size_t piece_words;
    bool tags_first;     // all (sequence number, tag) pairs in the set's first line
    std::size_t stride;  // words per set
    Mapped words;
  };
  const Table& table(std::size_t n) const {
    return n <= kTinyPiece ? tiny_ : n <= kShortPiece ? short_ : n <= kLongPiece ? long_ : huge_;
  }
  std::size_t word_set(std::uint64_t hash) const { return (hash & (word_sets_ - 1)) * kWordWays; }

  static constexpr std::size_t kWordWays = 8;
  std::size_t word_sets_;
  Mapped words_;
  Table tiny_;
  Table short_;
  Table long_;
  Table huge_;
};

}  // namespace bpe
