// The merge strategies held to each other and to the merge by its plain definition over
// bytes, the merge table packed with the vocabulary, and the merge result's invariants.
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

// The merge as the reference defines it, by the ranks of joined bytes and nothing else:
// join the adjacent pair whose joined bytes rank lowest, the leftmost on ties, here until
// `down_to` parts are left. Quadratic, and independent of the merge table and of both
// strategies.
std::vector<std::uint32_t> merge_by_bytes(std::string_view piece, std::size_t down_to = 1) {
  std::vector<std::uint32_t> start;
  for (std::uint32_t k = 0; k <= piece.size(); ++k) start.push_back(k);
  while (start.size() > down_to + 1) {
    std::uint32_t best = bpe::kNoRank;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 2 < start.size(); ++k) {
      const std::uint32_t r = vocab().rank(piece.substr(start[k], start[k + 2] - start[k]));
      if (r < best) {
        best = r;
        at = k;
      }
    }
    if (best == bpe::kNoRank) break;
    start.erase(start.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return start;
}

// Pieces of the shapes the pre-tokenizer makes and of raw bytes, 2 to 700 bytes long,
// so both strategies see short pieces and pieces past the switch-over length; and every
// length from a little under to a little over the scan's limit and the 128 bytes where
// the switch-over once was.
std::vector<std::string> pieces() {
  std::mt19937 rng(12345);
  const std::vector<std::string> alphabets[] = {
      {"a", "b", "e", "n", "r", "s", "t", "th", "ing", "tion", " "},
      {"A", "B", "C", "x", "y", "z", "Q", "q"},
      {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE7\x9A\x84", "\xE4\xBA\xBA"},          // 中 文 的 人
      {"\xD0\xBF", "\xD1\x80", "\xD0\xB8", "\xD0\xB2", "\xD0\xB5", "\xD1\x82"},  // п р и в е т
      {"=", "-", "*", "#", "/", "\n", " "},
      {"0", "1", "7", "a", "f", "c", "e", "+", "/", "Z", "k"},  // hashes and Base64
  };
  auto piece_of = [&](std::size_t len, bool raw) {
    std::string piece;
    if (raw) {
      while (piece.size() < len) piece += static_cast<char>(rng() % 256);
    } else {
      const auto& alphabet = alphabets[rng() % std::size(alphabets)];
      while (piece.size() < len) piece += alphabet[rng() % alphabet.size()];
    }
    return piece;
  };
  std::vector<std::string> out;
  for (int i = 0; i < 400; ++i) out.push_back(piece_of(2 + rng() % (i % 4 == 0 ? 700 : 60), i % 7 == 0));
  for (std::size_t around : {bpe::kScanMax, std::size_t{128}})
    for (std::size_t len = around - 4; len <= around + 4; ++len)
      for (int i = 0; i < 6; ++i) out.push_back(piece_of(len, i == 0).substr(0, len));
  for (std::string unit : {"a", "A", " ", "\xE4\xB8\xAD", "ab"}) {
    std::string run;
    while (run.size() < 300) run += unit;
    out.push_back(run);
  }
  return out;
}

TEST(Merge, BothStrategiesJoinAsThePlainDefinitionOverBytes) {
  std::vector<std::uint32_t> scan, tree, chosen;
  for (const std::string& piece : pieces()) {
    const auto expected = merge_by_bytes(piece);
    bpe::merge_scan(vocab(), piece, scan);
    bpe::merge_tree(vocab(), piece, tree);
    bpe::merge(vocab(), piece, chosen);
    ASSERT_EQ(scan, expected) << piece.size() << " bytes: " << piece;
    ASSERT_EQ(tree, expected) << piece.size() << " bytes: " << piece;
    ASSERT_EQ(chosen, expected);
    ASSERT_EQ(bpe::merge_count(vocab(), piece), expected.size() - 1) << piece;
  }
}

// Ties on the lowest rank go to the leftmost pair: in "xxx", where "xx" is a token and
// "xxx" is not, the left pair joins, leaving "xx" + "x".
TEST(Merge, TiesGoToTheLeftmostPair) {
  int seen = 0;
  std::vector<std::uint32_t> bounds;
  for (int b = 0; b < 256; ++b) {
    const std::string x(1, static_cast<char>(b));
    if (vocab().rank(x + x) == bpe::kNoRank || vocab().rank(x + x + x) != bpe::kNoRank) continue;
    ++seen;
    for (auto strategy : {&bpe::merge_scan, &bpe::merge_tree}) {
      strategy(vocab(), x + x + x, bounds, nullptr);
      EXPECT_EQ(bounds, (std::vector<std::uint32_t>{0, 2, 3})) << b;
    }
  }
  EXPECT_GT(seen, 10);
}

// Bounds start at 0, end at the piece's length, rise, and cut tokens only, whose ranks
// come out alongside; and no two neighbours could still be joined into a token.
TEST(Merge, PartsAreTokensThatCannotBeJoinedFurther) {
  std::vector<std::uint32_t> bounds, ranks;
  for (const std::string& piece : pieces()) {
    bpe::merge(vocab(), piece, bounds, &ranks);
    ASSERT_GE(bounds.size(), 2u);
    ASSERT_EQ(ranks.size(), bounds.size() - 1);
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), piece.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      ASSERT_LT(bounds[k], bounds[k + 1]);
      EXPECT_EQ(vocab().rank(std::string_view(piece).substr(bounds[k], bounds[k + 1] - bounds[k])), ranks[k]);
      if (k + 2 < bounds.size()) {
        EXPECT_EQ(vocab().rank(std::string_view(piece).substr(bounds[k], bounds[k + 2] - bounds[k])), bpe::kNoRank)
            << "parts " << k << " and " << k + 1 << " of " << piece;
      }
    }
  }
}

// The merge table: every token of two or more bytes that its own merge builds is found
// under the pair of its last join, and whatever the table answers for a pair of tokens
// is the rank of their joined bytes.
TEST(MergeTable, FindsEachBuiltTokenUnderItsLastJoinAndNothingFalse) {
  std::size_t built = 0;
  for (std::uint32_t rank = 0; rank < vocab().size(); ++rank) {
    const std::string token(vocab().token(rank));
    if (token.size() < 2) continue;
    if (merge_by_bytes(token).size() != 2) continue;  // the merge of its bytes does not end in it
    ++built;
    const std::vector<std::uint32_t> last = merge_by_bytes(token, 2);
    ASSERT_EQ(last.size(), 3u) << token;
    const std::uint32_t left = vocab().rank(std::string_view(token).substr(0, last[1]));
    const std::uint32_t right = vocab().rank(std::string_view(token).substr(last[1]));
    ASSERT_EQ(vocab().merged(left, right), rank) << token;
  }
  EXPECT_GT(built, 150'000u);
  std::mt19937 rng(7);
  int found = 0;
  for (int i = 0; i < 200'000; ++i) {
    // Mostly short tokens, so that their pairs are often tokens too.
    const auto l = static_cast<std::uint32_t>(rng() % (i % 2 ? 2000 : vocab().size()));
    const auto r = static_cast<std::uint32_t>(rng() % 2000);
    const std::uint32_t joined = vocab().merged(l, r);
    if (joined == bpe::kNoRank) continue;
    ++found;
    ASSERT_EQ(vocab().token(joined), std::string(vocab().token(l)) + std::string(vocab().token(r)));
  }
  EXPECT_GT(found, 100);
}

}  // namespace
