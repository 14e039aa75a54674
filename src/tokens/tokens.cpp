#include "tokens/tokens.hpp"

namespace tokens {

EncoderCell& ENCODER = *new EncoderCell([] { return bpe::Encoder::o200k_base(); });

std::uint64_t count_tokens(std::string_view text) { return ENCODER.count(text); }

std::uint64_t item_tokens(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                          const std::optional<nlohmann::json>& extra) {
  return count_tokens(item_text(kind, name, description, extra));
}

void warm_token_encoder() {
  ENCODER.get();
  (void)count_tokens("");
}

}  // namespace tokens
