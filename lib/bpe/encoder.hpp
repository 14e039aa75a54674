#pragma once
// The o200k_base byte-pair encoder: the vocabulary compiled into the program and the
// pre-tokenizer expression. Only the ordinary encoding exists here: special-token texts
// such as "<|endoftext|>" are split and merged like any other text.
//
// Immutable once built; any number of threads may encode or count concurrently.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/count_cache.hpp"
#include "bpe/pretokenizer.hpp"
#include "bpe/vocab.hpp"
#include "rt/result.hpp"

namespace bpe {

inline constexpr std::size_t kO200kTokens = 199'998;

struct BuildError {
  std::string message;
  const std::string& display() const { return message; }
};

class Encoder {
 public:
  // From the embedded vocabulary: no file is read. Fails only on a damaged image or an
  // expression PCRE2 rejects.
  // `engine` splits the text (the hand splitter unless a test compares).
  static rt::Result<Encoder, BuildError> o200k_base(Pretokenizer::Engine engine = Pretokenizer::Engine::Hand);
  // From a packed image (vocab_format.hpp) that must hold `expected_tokens` tokens and
  // outlive the encoder.
  static rt::Result<Encoder, BuildError> from_image(std::span<const unsigned char> image, std::size_t expected_tokens,
                                                    Pretokenizer::Engine engine = Pretokenizer::Engine::Hand);

  // Token ids of `text`. Ill-formed UTF-8 is first repaired, each maximal ill-formed
  // subpart becoming one U+FFFD.
  std::vector<std::uint32_t> encode(std::string_view text) const;
  // encode(text).size(), without building the ids; with a cache, the counts of merged
  // pieces are looked up there first and kept there after.
  std::uint64_t count(std::string_view text) const { return count(text, nullptr); }
  std::uint64_t count(std::string_view text, CountCache* cache) const;

  const Vocab& vocab() const { return vocab_; }
  const Pretokenizer& pretokenizer() const { return pretokenizer_; }

 private:
  Encoder(Vocab vocab, Pretokenizer pretokenizer) : vocab_(vocab), pretokenizer_(std::move(pretokenizer)) {}

  Vocab vocab_;
  Pretokenizer pretokenizer_;
};

}  // namespace bpe
