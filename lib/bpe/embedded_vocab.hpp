#pragma once
// The packed o200k_base vocabulary compiled into the program (see vocab_format.hpp).

#include <span>

namespace bpe {

std::span<const unsigned char> embedded_o200k_vocab();

}  // namespace bpe
