#include "tokens/encoder_cell.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "bpe/utf8.hpp"

namespace tokens {

const bpe::Encoder* EncoderCell::get() {
  std::call_once(once_, [this] {
    std::string error;
    try {
      auto built = builder_();
      if (built) {
        cache_.emplace();
        encoder_.emplace(std::move(built).value());
        return;
      }
      error = built.error().display();
    } catch (const std::exception& e) {
      // An exception escaping call_once would leave the cell empty and retried.
      error = e.what();
    }
    // One write, so the line does not interleave with another thread's output.
    std::string line = "tokens: failed to build o200k_base encoder, falling back to chars/4: " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  return encoder_ ? &*encoder_ : nullptr;
}

std::uint64_t EncoderCell::count(std::string_view text) {
  if (const bpe::Encoder* encoder = get()) return encoder->count(text, &*cache_);
  std::string scratch;
  return bpe::count_scalars(bpe::valid_utf8(text, scratch)) / 4 + 1;
}

void EncoderCell::clear_cache() {
  if (get()) cache_->clear();
}

}  // namespace tokens
