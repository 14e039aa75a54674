#pragma once
// The byte-pair merge of one piece, as the reference encoder defines it: start from single
// bytes and repeatedly join the adjacent pair whose joined bytes have the lowest rank, the
// leftmost such pair when several tie, until no adjacent pair is a token.
//
// Parts are carried by their ranks, and a pair is looked up by its two ranks
// (Vocab::merged), never by its bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bpe/vocab.hpp"

namespace bpe {

// Start offsets of the tokens of `piece` (at least 2 bytes), followed by piece.size();
// with `ranks`, also the tokens' ranks. Short pieces take a scan of a small array; longer
// ones a tournament tree over the parts, so a piece of n bytes costs O(n log n), not
// O(n^2).
void merge(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
           std::vector<std::uint32_t>* ranks = nullptr);

// The number of tokens merge() finds, without building them: the hot path of counting.
std::size_t merge_count(const Vocab& vocab, std::string_view piece);

// The two strategies, exposed so that tests can hold them to each other and to a merge
// by bytes; either takes any piece of at least 2 bytes (merge_scan hands pieces longer
// than kScanMax to merge_tree).
void merge_scan(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
                std::vector<std::uint32_t>* ranks = nullptr);
void merge_tree(const Vocab& vocab, std::string_view piece, std::vector<std::uint32_t>& bounds,
                std::vector<std::uint32_t>* ranks = nullptr);

// Pieces up to this length take the scan: with its vector minima it is the faster up to
// pieces of a thousand bytes (runs of Thai or Japanese), and a piece of this length
// costs it tens of microseconds.
inline constexpr std::size_t kScanMax = 1024;

}  // namespace bpe
