#pragma once
// Token counts of texts and catalog items, with the o200k_base byte-pair encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tokens/encoder_cell.hpp"
#include "tokens/item_text.hpp"

namespace tokens {

// The process's encoder cell, built from the vocabulary compiled into the program by the
// first count (normally warm_token_encoder's, right after start-up). Never destroyed: the
// warm-up thread is never joined and may still be using it when the process exits.
extern EncoderCell& ENCODER;

// All three may be called from any thread or task at any time; the first to run builds
// the encoder, and callers meanwhile wait. Counting is plain computation on the caller's
// thread and never fails.

// ENCODER.count(text).
std::uint64_t count_tokens(std::string_view text);

// count_tokens(item_text(kind, name, description, extra)).
std::uint64_t item_tokens(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                          const std::optional<nlohmann::json>& extra);

// The body of the start-up warm-up thread: builds ENCODER if nobody has, then counts the
// empty text once and discards the result.
void warm_token_encoder();

}  // namespace tokens
