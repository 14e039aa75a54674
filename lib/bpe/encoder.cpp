#include "bpe/encoder.hpp"

#include <sys/mman.h>

#include <cstring>

#include "bpe/embedded_vocab.hpp"
#include "bpe/merge.hpp"
#include "bpe/utf8.hpp"

namespace bpe {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A copy of `image` in anonymous memory aligned to huge pages and advised to take them,
// or null when the memory cannot be had (the embedded image then serves as it is).
std::shared_ptr<const void> huge_page_copy(std::span<const unsigned char> image) {
  const std::size_t size = (image.size() + kHugePage - 1) / kHugePage * kHugePage;
  void* map = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto at = (reinterpret_cast<std::uintptr_t>(map) + kHugePage - 1) / kHugePage * kHugePage;
  auto* aligned = reinterpret_cast<unsigned char*>(at);
  ::madvise(aligned, size, MADV_HUGEPAGE);  // advice only: small pages work too
  std::memcpy(aligned, image.data(), image.size());
  ::mprotect(aligned, size, PROT_READ);
  return std::shared_ptr<const void>(aligned, [map, size](const void*) { ::munmap(map, size + kHugePage); });
}

}  // namespace

rt::Result<Encoder, BuildError> Encoder::o200k_base() {
  const auto embedded = embedded_o200k_vocab();
  std::shared_ptr<const void> copy = huge_page_copy(embedded);
  if (!copy) return from_image(embedded, kO200kTokens);
  auto built = from_image({static_cast<const unsigned char*>(copy.get()), embedded.size()}, kO200kTokens);
  if (built) built->image_ = std::move(copy);
  return built;
}

rt::Result<Encoder, BuildError> Encoder::from_image(std::span<const unsigned char> image, std::size_t expected_tokens) {
  auto vocab = Vocab::view(image);
  if (!vocab) return rt::err(BuildError{vocab.error()});
  if (vocab->size() != expected_tokens)
    return rt::err(BuildError{"vocabulary has " + std::to_string(vocab->size()) + " tokens, expected " +
                              std::to_string(expected_tokens)});
  auto pretokenizer = Pretokenizer::o200k();
  if (!pretokenizer) return rt::err(BuildError{pretokenizer.error()});
  return Encoder(*vocab, std::move(pretokenizer).value());
}

namespace {

// Shorter pieces merge about as fast as the cache finds them.
constexpr std::size_t kCachedMin = 3;

// Counts pieces a batch at a time. The table slots every piece of a batch needs are
// fetched before any of them is looked at, so that their cache misses overlap instead of
// each waiting behind the last: pieces of hard text are short and mostly look up slots
// that no cache line holds.
class BatchCount {
 public:
  BatchCount(const Vocab& vocab, PieceCache* cache) : vocab_(vocab), cache_(cache) {}

  void add(std::string_view piece) {
    const std::uint64_t hash = format::hash_key(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    vocab_.prefetch(hash);
    pieces_[size_] = piece;
    hashes_[size_] = hash;
    if (++size_ == kBatch) flush();
  }

  std::uint64_t total() {
    flush();
    return total_;
  }

 private:
  static constexpr std::size_t kBatch = 32;

  void flush() {
    std::size_t cached = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::string_view piece = pieces_[i];
      const std::size_t n = piece.size();
      // Most pieces of ordinary text are tokens themselves.
      if (n <= vocab_.max_token_len() &&
          vocab_.rank(reinterpret_cast<const unsigned char*>(piece.data()), n, hashes_[i]) != kNoRank) {
        ++total_;
      } else if (n == 2) {  // two bytes that are not one token stay two
        total_ += 2;
      } else if (!cache_ || n < kCachedMin) {
        total_ += merge_count(vocab_, piece);
      } else {
        cache_->prefetch(n, hashes_[i]);
        pieces_[cached] = piece;
        hashes_[cached++] = hashes_[i];
      }
    }
    for (std::size_t i = 0; i < cached; ++i) {
      std::uint32_t found = cache_->find(pieces_[i], hashes_[i]);
      if (found == 0) {
        found = static_cast<std::uint32_t>(merge_count(vocab_, pieces_[i]));
        cache_->insert(pieces_[i], hashes_[i], found);
      }
      total_ += found;
    }
    size_ = 0;
  }

  const Vocab& vocab_;
  PieceCache* cache_;
  std::string_view pieces_[kBatch];
  std::uint64_t hashes_[kBatch];
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t Encoder::count(std::string_view text, PieceCache* cache) const {
  std::string scratch;
  BatchCount batch(vocab_, cache);
  pretokenizer_.split(valid_utf8(text, scratch), [&](std::string_view piece) { batch.add(piece); });
  return batch.total();
}

std::vector<std::uint32_t> Encoder::encode(std::string_view text) const {
  std::string scratch;
  std::vector<std::uint32_t> ids, bounds, ranks;
  pretokenizer_.split(valid_utf8(text, scratch), [&](std::string_view piece) {
    if (piece.size() <= vocab_.max_token_len()) {
      if (auto r = vocab_.rank(piece); r != kNoRank) {
        ids.push_back(r);
        return;
      }
    }
    merge(vocab_, piece, bounds, &ranks);
    ids.insert(ids.end(), ranks.begin(), ranks.end());
  });
  return ids;
}

}  // namespace bpe
