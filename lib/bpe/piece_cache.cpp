#include "bpe/piece_cache.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "bpe/vocab_format.hpp"

namespace bpe {
namespace {

constexpr std::size_t kWays = 4;
constexpr std::size_t kHeader = 2;  // sequence number and tag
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
std::size_t victim() {
  thread_local std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&state));
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state % kWays;
}

}  // namespace

void PieceCache::Free::operator()(std::atomic<std::uint64_t>* p) const {
  ::operator delete[](p, std::align_val_t{64});
}

PieceCache::Table::Table(std::size_t count, std::size_t piece_words)
    : slots(std::bit_ceil(std::max(count, kWays))), stride(kHeader + piece_words), set_mask(slots / kWays - 1) {
  // Aligned so that a short slot (8 words) is exactly one cache line.
  void* raw = ::operator new[](slots * stride * sizeof(std::atomic<std::uint64_t>), std::align_val_t{64});
  auto* w = static_cast<std::atomic<std::uint64_t>*>(raw);
  for (std::size_t i = 0; i < slots * stride; ++i) new (w + i) std::atomic<std::uint64_t>(0);
  words.reset(w);
}

std::atomic<std::uint64_t>* PieceCache::Table::slot(std::uint64_t hash, std::size_t way) const {
  return words.get() + ((hash & set_mask) * kWays + way) * stride;
}

PieceCache::PieceCache(std::size_t short_slots, std::size_t long_slots)
    : short_(short_slots, kShortPiece / 8), long_(long_slots, kMaxPiece / 8) {}

std::uint32_t PieceCache::find(std::string_view piece) const {
  if (piece.empty() || piece.size() > kMaxPiece) return 0;
  std::uint64_t want[kMaxPiece / 8];
  const std::size_t words = load_words(piece, want);
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::uint64_t hash = format::hash_key(p, piece.size());
  const std::uint64_t tag = tag_of(hash, piece.size());
  const Table& t = table(piece.size());
  for (std::size_t way = 0; way < kWays; ++way) {
    const std::atomic<std::uint64_t>* s = t.slot(hash, way);
    const std::uint64_t before = s[0].load(std::memory_order_acquire);
    if (before & 1) continue;
    const std::uint64_t got = s[1].load(std::memory_order_relaxed);
    if ((got & ~kCountMask) != tag) continue;
    bool same = true;
    for (std::size_t i = 0; i < words; ++i) same &= s[kHeader + i].load(std::memory_order_relaxed) == want[i];
    // Pairs with the writer's release fence: had any word read come from a write still
    // under way, the sequence number read next is no longer `before`.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s[0].load(std::memory_order_relaxed) != before) continue;
    if (same) return static_cast<std::uint32_t>(got & kCountMask);
  }
  return 0;
}

void PieceCache::insert(std::string_view piece, std::uint32_t count) {
  if (piece.empty() || piece.size() > kMaxPiece || count == 0 || count > kCountMask) return;
  std::uint64_t data[kMaxPiece / 8];
  const std::size_t words = load_words(piece, data);
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::uint64_t hash = format::hash_key(p, piece.size());
  const Table& t = table(piece.size());
  // An empty way if the set has one, otherwise any.
  std::size_t way = 0;
  while (way < kWays && t.slot(hash, way)[1].load(std::memory_order_relaxed) != 0) ++way;
  if (way == kWays) way = victim();
  std::atomic<std::uint64_t>* s = t.slot(hash, way);
  std::uint64_t seq = s[0].load(std::memory_order_relaxed);
  if ((seq & 1) || !s[0].compare_exchange_strong(seq, seq + 1, std::memory_order_relaxed)) return;
  std::atomic_thread_fence(std::memory_order_release);
  s[1].store(tag_of(hash, piece.size()) | count, std::memory_order_relaxed);
  for (std::size_t i = 0; i < words; ++i) s[kHeader + i].store(data[i], std::memory_order_relaxed);
  // Words past the piece stay as they were: a reader compares only the words of its own
  // length, and the tag holds the length.
  s[0].store(seq + 2, std::memory_order_release);
}

void PieceCache::clear() {
  for (const Table* t : {&short_, &long_})
    for (std::size_t i = 0; i < t->slots; ++i) {
      std::atomic<std::uint64_t>* s = t->words.get() + i * t->stride;
      std::uint64_t seq = s[0].load(std::memory_order_relaxed);
      if ((seq & 1) || !s[0].compare_exchange_strong(seq, seq + 1, std::memory_order_relaxed)) continue;
      std::atomic_thread_fence(std::memory_order_release);
      s[1].store(0, std::memory_order_relaxed);
      s[0].store(seq + 2, std::memory_order_release);
    }
}

}  // namespace bpe
