#pragma once
// The byte-pair merge of one piece, as the reference encoder defines it: start from single
// bytes and repeatedly join the adjacent pair whose joined bytes have the lowest rank, the
// leftmost such pair when several tie, until no adjacent pair is a token.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bpe/vocab.hpp"

namespace bpe {

// Start offsets of the tokens of `piece` (at least 2 bytes), followed by piece.size().
// Short pieces take the reference's own scan; long ones a heap and a linked list, so a
// piece of n bytes costs O(n log n) instead of O(n^2).
void merge(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds);

// The two strategies, exposed so that tests can hold them to each other.
void merge_scan(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds);
void merge_heap(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds);

}  // namespace bpe
