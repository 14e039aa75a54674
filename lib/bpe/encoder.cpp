#include "bpe/encoder.hpp"

#include "bpe/embedded_vocab.hpp"
#include "bpe/merge.hpp"
#include "bpe/utf8.hpp"

namespace bpe {

rt::Result<Encoder, BuildError> Encoder::o200k_base() { return from_image(embedded_o200k_vocab(), kO200kTokens); }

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
constexpr std::size_t kCachedMin = 4;

}  // namespace

std::uint64_t Encoder::count(std::string_view text, PieceCache* cache) const {
  std::string scratch;
  std::uint64_t total = 0;
  pretokenizer_.split(valid_utf8(text, scratch), [&](std::string_view piece) {
    // Most pieces of ordinary text are tokens themselves.
    if (piece.size() <= vocab_.max_token_len() && vocab_.rank(piece) != kNoRank) {
      ++total;
      return;
    }
    if (piece.size() == 2) {  // two bytes that are not one token stay two
      total += 2;
      return;
    }
    if (!cache || piece.size() < kCachedMin) {
      total += merge_count(vocab_, piece);
      return;
    }
    std::uint32_t n = cache->find(piece);
    if (n == 0) {
      n = static_cast<std::uint32_t>(merge_count(vocab_, piece));
      cache->insert(piece, n);
    }
    total += n;
  });
  return total;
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
