#include "bpe/count_cache.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "bpe/vocab_format.hpp"

namespace bpe {
namespace {

constexpr std::uint64_t kCountMask = 0xffff;

std::uint64_t tag_of(std::uint64_t hash, std::size_t n) { return (hash & ~std::uint64_t{0xffffffff}) | n << 16; }

// The piece's bytes as the words a slot holds, zero-padded; returns how many words.
std::size_t load_words(std::string_view piece, std::uint64_t* out) {
  const std::size_t words = (piece.size() + 7) / 8;
  out[words - 1] = 0;
  std::memcpy(out, piece.data(), piece.size());
  return words;
}

// Picks the way a new piece pushes out when its set is full. Per thread, so that writers
// share nothing; it needs only to spread, not to be unpredictable.
std::size_t victim(std::size_t ways) {
  thread_local std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&state));
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state % ways;
}

// A word slot: the piece's bytes in the low seven bytes, its length in the next three
// bits and its count in the three above; 0 is free. One atomic word, so a reader sees a
// slot whole or not at all, with no sequence number.
constexpr unsigned kLengthShift = 56;
constexpr unsigned kWordCountShift = 59;
constexpr std::uint64_t kWordKeyMask = (std::uint64_t{1} << kWordCountShift) - 1;

std::uint64_t word_key(std::string_view piece) {
  const std::uint64_t key = format::load_prefix(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  return key | std::uint64_t{piece.size()} << kLengthShift;
}

// Claims a way for writing: its sequence number made odd, or false when another writer
// has it.
bool claim(std::atomic_ref<std::uint64_t> seq, std::uint64_t& was) {
  was = seq.load(std::memory_order_relaxed);
  if ((was & 1) || !seq.compare_exchange_strong(was, was + 1, std::memory_order_relaxed)) return false;
  // Orders the odd number before the writes that follow; see find().
  std::atomic_thread_fence(std::memory_order_release);
  return true;
}

}  // namespace

// Page-aligned, so every set starts on a cache line; zero pages until written.
CountCache::Mapped::Mapped(std::size_t words) : size(words) {
  void* p = ::mmap(nullptr, words * 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  at = static_cast<std::uint64_t*>(p);
}

CountCache::Mapped::~Mapped() { ::munmap(at, size * 8); }

CountCache::Table::Table(std::size_t slots, std::size_t set_ways, std::size_t words_per_piece, bool tags_in_front)
    : sets(std::bit_ceil(std::max<std::size_t>(slots / set_ways, 1))),
      ways(set_ways),
      piece_words(words_per_piece),
      tags_first(tags_in_front),
      stride(set_ways * (2 + words_per_piece)),
      words(sets * stride) {}

// Two 32-byte slots to a line; four slots whose tags fill the first line.
CountCache::CountCache(std::size_t tiny_slots, std::size_t short_slots, std::size_t long_slots, std::size_t word_slots,
                       std::size_t huge_slots)
    : word_sets_(std::bit_ceil(std::max<std::size_t>(word_slots / kWordWays, 1))),
      words_(word_sets_ * kWordWays),
      tiny_(tiny_slots, 2, kTinyPiece / 8, false),
      short_(short_slots, 4, kShortPiece / 8, true),
      long_(long_slots, 4, kLongPiece / 8, true),
      huge_(huge_slots, 4, kMaxPiece / 8, true) {
  static_assert(2 * (2 + kTinyPiece / 8) * sizeof(std::uint64_t) == 64);
  static_assert(2 * 4 * sizeof(std::uint64_t) == 64);
  static_assert(kWordWays * sizeof(std::uint64_t) == 64 && kWordPiece < 8 && kWordPiece < (1u << 3));
}

std::size_t CountCache::capacity() const {
  return word_sets_ * kWordWays + tiny_.sets * tiny_.ways + short_.sets * short_.ways + long_.sets * long_.ways +
         huge_.sets * huge_.ways;
}

std::size_t CountCache::bytes() const {
  return (word_sets_ * kWordWays + tiny_.sets * tiny_.stride + short_.sets * short_.stride +
          long_.sets * long_.stride + huge_.sets * huge_.stride) *
         8;
}

std::uint32_t CountCache::find_word(std::string_view piece, std::uint64_t hash) const {
  if (piece.empty() || piece.size() > kWordPiece) return 0;
  const std::uint64_t key = word_key(piece);
  const std::size_t set = word_set(hash);
  for (std::size_t way = 0; way < kWordWays; ++way) {
    const std::uint64_t e = words_[set + way].load(std::memory_order_relaxed);
    if ((e & kWordKeyMask) == key) return static_cast<std::uint32_t>(e >> kWordCountShift);
  }
  return 0;
}

void CountCache::insert_word(std::string_view piece, std::uint64_t hash, std::uint32_t count) {
  if (piece.empty() || piece.size() > kWordPiece || count == 0 || count > kWordPiece) return;
  const std::size_t set = word_set(hash);
  std::size_t way = 0;
  while (way < kWordWays && words_[set + way].load(std::memory_order_relaxed) != 0) ++way;
  if (way == kWordWays) way = victim(kWordWays);
  words_[set + way].store(word_key(piece) | std::uint64_t{count} << kWordCountShift, std::memory_order_relaxed);
}

std::uint64_t CountCache::hash(std::string_view piece) {
  return format::hash_key(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::uint32_t CountCache::find(std::string_view piece, std::uint64_t hash) const {
  if (piece.empty() || piece.size() > kMaxPiece) return 0;
  const Table& t = table(piece.size());
  const std::size_t set = t.set(hash);
  const std::uint64_t tag = tag_of(hash, piece.size());
  for (std::size_t way = 0; way < t.ways; ++way) {
    const std::size_t seq = t.seq(set, way);
    const std::uint64_t before = t.words[seq].load(std::memory_order_acquire);
    const std::uint64_t got = t.words[seq + 1].load(std::memory_order_relaxed);
    if ((before & 1) || (got & ~kCountMask) != tag) continue;
    std::uint64_t want[kMaxPiece / 8];
    const std::size_t words = load_words(piece, want);
    const std::size_t bytes = t.bytes(set, way);
    bool same = true;
    for (std::size_t i = 0; i < words; ++i) same &= t.words[bytes + i].load(std::memory_order_relaxed) == want[i];
    // Pairs with the writer's release fence: had any word read come from a write still
    // under way, the sequence number read next is no longer `before`.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (t.words[seq].load(std::memory_order_relaxed) != before) continue;
    if (same) return static_cast<std::uint32_t>(got & kCountMask);
  }
  return 0;
}

void CountCache::insert(std::string_view piece, std::uint64_t hash, std::uint32_t count) {
  if (piece.empty() || piece.size() > kMaxPiece || count == 0 || count > kCountMask) return;
  const Table& t = table(piece.size());
  const std::size_t set = t.set(hash);
  // An empty way if the set has one, otherwise any.
  std::size_t way = 0;
  while (way < t.ways && t.words[t.seq(set, way) + 1].load(std::memory_order_relaxed) != 0) ++way;
  if (way == t.ways) way = victim(t.ways);
  const std::size_t seq = t.seq(set, way);
  std::uint64_t was;
  if (!claim(t.words[seq], was)) return;
  std::uint64_t data[kMaxPiece / 8];
  const std::size_t words = load_words(piece, data);
  const std::size_t bytes = t.bytes(set, way);
  t.words[seq + 1].store(tag_of(hash, piece.size()) | count, std::memory_order_relaxed);
  // Words past the piece stay as they were: a reader compares only the words of its own
  // length, which the tag holds.
  for (std::size_t i = 0; i < words; ++i) t.words[bytes + i].store(data[i], std::memory_order_relaxed);
  t.words[seq].store(was + 2, std::memory_order_release);
}

void CountCache::clear() {
  for (std::size_t i = 0; i < words_.size; ++i) words_[i].store(0, std::memory_order_relaxed);
  for (const Table* t : {&tiny_, &short_, &long_, &huge_})
    for (std::size_t s = 0; s < t->sets; ++s)
      for (std::size_t way = 0; way < t->ways; ++way) {
        const std::size_t seq = t->seq(s * t->stride, way);
        std::uint64_t was;
        if (!claim(t->words[seq], was)) continue;
        t->words[seq + 1].store(0, std::memory_order_relaxed);
        t->words[seq].store(was + 2, std::memory_order_release);
      }
}

}  // namespace bpe
