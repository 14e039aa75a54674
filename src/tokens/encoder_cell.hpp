#pragma once
// The initialise-once cell of the token encoder.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "bpe/encoder.hpp"
#include "rt/result.hpp"

namespace tokens {

using EncoderBuilder = std::function<rt::Result<bpe::Encoder, bpe::BuildError>()>;

// An initialise-once cell holding the encoder, or the mark that it could not be built.
// The first get() or count() runs the builder; callers arriving meanwhile wait for it, and
// afterwards all read the same encoder concurrently without a lock. A failed build writes
// one line to standard error and is never retried: every count then uses the character
// estimate. The cell is never cleared.
class EncoderCell {
 public:
  explicit EncoderCell(EncoderBuilder builder) : builder_(std::move(builder)) {}
  EncoderCell(const EncoderCell&) = delete;
  EncoderCell& operator=(const EncoderCell&) = delete;

  // The ready encoder, or null when it is unavailable.
  const bpe::Encoder* get();

  // Tokens of the ordinary encoding of `text` (special-token texts are plain text), or,
  // without an encoder, its characters (Unicode scalar values) / 4 + 1. Counts of merged
  // pieces are kept in the cell's count cache, made with the encoder, for every later
  // count to find.
  std::uint64_t count(std::string_view text);

  // Empties the count cache, so that the next counts work as on text never seen.
  void clear_cache();

 private:
  EncoderBuilder builder_;
  std::once_flag once_;
  std::optional<bpe::Encoder> encoder_;
  std::optional<bpe::CountCache> cache_;
};

}  // namespace tokens
