#include "bpe/encoder.hpp"

#include "bpe/embedded_vocab.hpp"
#include "bpe/merge.hpp"
#include "bpe/o200k_pattern.hpp"
#include "bpe/utf8.hpp"

namespace bpe {

rt::Result<Encoder, BuildError> Encoder::o200k_base(Pretokenizer::Engine engine) {
  return from_image(embedded_o200k_vocab(), kO200kTokens, engine);
}

rt::Result<Encoder, BuildError> Encoder::from_image(std::span<const unsigned char> image, std::size_t expected_tokens,
                                                    Pretokenizer::Engine engine) {
  auto vocab = Vocab::view(image);
  if (!vocab) return rt::err(BuildError{vocab.error()});
  if (vocab->size() != expected_tokens)
    return rt::err(BuildError{"vocabulary has " + std::to_string(vocab->size()) + " tokens, expected " +
                              std::to_string(expected_tokens)});
  auto pretokenizer = Pretokenizer::o200k(engine);
  if (!pretokenizer) return rt::err(BuildError{pretokenizer.error()});
  return Encoder(*vocab, std::move(pretokenizer).value());
}

namespace {

// Counts pieces a batch at a time, each batch in steps: every lookup a step needs is
// fetched for all pieces of the batch before any of them is looked at, so that cache
// misses overlap instead of each waiting behind the last. The pieces of hard text are
// short and mostly look up slots that no cache line holds.
//
// With a count cache: a piece of up to CountCache::kTinyPiece bytes is looked up in the
// cache first (in its words up to kWordPiece bytes), tokens and merged pieces alike, and
// only a miss reaches the vocabulary and the merge; a longer one reaches the vocabulary
// first, and only a piece that is no token the cache and the merge.
class BatchCount {
 public:
  BatchCount(const Vocab& vocab, CountCache* cache) : vocab_(vocab), cache_(cache) {}

  void add(std::string_view piece) {
    // Every byte is a token, and a pair of bytes is one or two: a direct table tells
    // which, without a hash or a cache. A quarter to a third of the pieces of code and
    // prose are this short.
    if (piece.size() < 2) {
      total_ += piece.size();
      return;
    }
    if (piece.size() == 2) {
      total_ += vocab_.pair_rank(reinterpret_cast<const unsigned char*>(piece.data())) != kNoRank ? 1 : 2;
      return;
    }
    const std::uint64_t hash = format::hash_key(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    if (!short_piece(piece))
      vocab_.prefetch(hash);
    else if (piece.size() <= CountCache::kWordPiece)
      cache_->prefetch_word(hash);
    else
      cache_->prefetch(piece.size(), hash);
    batch_[size_++] = {piece, hash};
    if (size_ == kBatch) flush();
  }

  std::uint64_t total() {
    flush();
    return total_;
  }

 private:
  static constexpr std::size_t kBatch = 32;
  struct Piece {
    std::string_view bytes;
    std::uint64_t hash;
  };

  // Short pieces are kept in the cache whether they are tokens or not, so that counting
  // them again takes one lookup.
  bool short_piece(std::string_view piece) const { return cache_ && piece.size() <= CountCache::kTinyPiece; }
  std::uint32_t find_short(const Piece& p) const {
    return p.bytes.size() <= CountCache::kWordPiece ? cache_->find_word(p.bytes, p.hash)
                                                    : cache_->find(p.bytes, p.hash);
  }
  void insert_short(const Piece& p, std::uint32_t count) const {
    if (p.bytes.size() <= CountCache::kWordPiece)
      cache_->insert_word(p.bytes, p.hash, count);
    else
      cache_->insert(p.bytes, p.hash, count);
  }

  // The count of a piece without the count cache: 1 for a token (most pieces of ordinary
  // text are), 2 for two bytes that are not one, else the merge's.
  std::uint32_t uncached(const Piece& p) const {
    const std::size_t n = p.bytes.size();
    if (n <= vocab_.max_token_len() &&
        vocab_.rank(reinterpret_cast<const unsigned char*>(p.bytes.data()), n, p.hash) != kNoRank)
      return 1;
    if (n == 2) return 2;
    return static_cast<std::uint32_t>(merge_count(vocab_, p.bytes));
  }

  void flush() {
    // The cache's words for short pieces; what they miss goes on, its vocabulary slot on
    // the way.
    std::size_t rest = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (short_piece(batch_[i].bytes)) {
        if (const std::uint32_t found = find_short(batch_[i])) {
          total_ += found;
          continue;
        }
        vocab_.prefetch(batch_[i].hash);
      }
      batch_[rest++] = batch_[i];
    }
    // The vocabulary; longer pieces that are no token go on, their cache set on the way.
    std::size_t merged = 0;
    for (std::size_t i = 0; i < rest; ++i) {
      const Piece& p = batch_[i];
      const std::size_t n = p.bytes.size();
      if (!cache_ || short_piece(p.bytes)) {
        const std::uint32_t count = uncached(p);
        if (cache_) insert_short(p, count);
        total_ += count;
      } else if (n <= vocab_.max_token_len() &&
                 vocab_.rank(reinterpret_cast<const unsigned char*>(p.bytes.data()), n, p.hash) != kNoRank) {
        ++total_;
      } else {
        cache_->prefetch(n, p.hash);
        batch_[merged++] = p;
      }
    }
    // The count cache, then the merge for what it lacks.
    for (std::size_t i = 0; i < merged; ++i) {
      const Piece& p = batch_[i];
      std::uint32_t found = cache_->find(p.bytes, p.hash);
      if (found == 0) {
        found = static_cast<std::uint32_t>(merge_count(vocab_, p.bytes));
        cache_->insert(p.bytes, p.hash, found);
      }
      total_ += found;
    }
    size_ = 0;
  }

  const Vocab& vocab_;
  CountCache* cache_;
  Piece batch_[kBatch];
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t Encoder::count(std::string_view text, CountCache* cache) const {
  std::string scratch;
  bool added = false;
  const std::string_view valid =
      valid_utf8(text, scratch, pretokenizer_.needs_added() ? o200k::is_added : nullptr, added);
  BatchCount batch(vocab_, cache);
  pretokenizer_.split(valid, added, [&](std::string_view piece) { batch.add(piece); });
  return batch.total();
}

std::vector<std::uint32_t> Encoder::encode(std::string_view text) const {
  std::string scratch;
  bool added = false;
  const std::string_view valid =
      valid_utf8(text, scratch, pretokenizer_.needs_added() ? o200k::is_added : nullptr, added);
  std::vector<std::uint32_t> ids, bounds, ranks;
  pretokenizer_.split(valid, added, [&](std::string_view piece) {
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
