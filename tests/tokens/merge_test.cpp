// The two merge strategies held to each other, and the merge result's own invariants.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bpe/encoder.hpp"
#include "bpe/merge.hpp"

namespace {

const bpe::Vocab& vocab() {
  static const bpe::Encoder e = std::move(bpe::Encoder::o200k_base()).value();
  return e.vocab();
}

// Pieces of the shapes the pre-tokenizer makes and of raw bytes, 2 to 700 bytes long,
// so both strategies see short pieces and pieces past the switch-over length.
std::vector<std::string> pieces() {
  std::mt19937 rng(12345);
  const std::vector<std::string> alphabets[] = {
      {"a", "b", "e", "n", "r", "s", "t", "th", "ing", "tion", " "},
      {"A", "B", "C", "x", "y", "z", "Q", "q"},
      {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE7\x9A\x84", "\xE4\xBA\xBA"},          // 中 文 的 人
      {"\xD0\xBF", "\xD1\x80", "\xD0\xB8", "\xD0\xB2", "\xD0\xB5", "\xD1\x82"},  // п р и в е т
      {"=", "-", "*", "#", "/", "\n", " "},
  };
  std::vector<std::string> out;
  for (int i = 0; i < 400; ++i) {
    const std::size_t len = 2 + rng() % (i % 4 == 0 ? 700 : 60);
    std::string piece;
    if (i % 7 == 0) {
      while (piece.size() < len) piece += static_cast<char>(rng() % 256);
    } else {
      const auto& alphabet = alphabets[rng() % std::size(alphabets)];
      while (piece.size() < len) piece += alphabet[rng() % alphabet.size()];
    }
    out.push_back(piece);
  }
  for (std::string unit : {"a", "A", " ", "\xE4\xB8\xAD", "ab"}) {
    std::string run;
    while (run.size() < 300) run += unit;
    out.push_back(run);
  }
  return out;
}

TEST(Merge, ScanAndHeapAgreeOnEveryPiece) {
  std::vector<std::uint32_t> scan, heap, chosen;
  for (const std::string& piece : pieces()) {
    bpe::merge_scan(vocab(), piece, scan);
    bpe::merge_tree(vocab(), piece, heap);
    bpe::merge(vocab(), piece, chosen);
    ASSERT_EQ(scan, heap) << piece.size() << " bytes: " << piece;
    ASSERT_EQ(chosen, scan);
  }
}

// Bounds start at 0, end at the piece's length, rise, and cut tokens only; and no two
// neighbours could still be joined into a token.
TEST(Merge, PartsAreTokensThatCannotBeJoinedFurther) {
  std::vector<std::uint32_t> bounds;
  for (const std::string& piece : pieces()) {
    bpe::merge(vocab(), piece, bounds);
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), piece.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      ASSERT_LT(bounds[k], bounds[k + 1]);
      EXPECT_NE(vocab().rank(std::string_view(piece).substr(bounds[k], bounds[k + 1] - bounds[k])), bpe::kNoRank);
      if (k + 2 < bounds.size()) {
        EXPECT_EQ(vocab().rank(std::string_view(piece).substr(bounds[k], bounds[k + 2] - bounds[k])), bpe::kNoRank)
            << "parts " << k << " and " << k + 1 << " of " << piece;
      }
    }
  }
}

}  // namespace
