// The encoder against counts tiktoken's encode_ordinary gave (make_golden.mjs wrote them).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bpe/embedded_vocab.hpp"
#include "bpe/encoder.hpp"
#include "bpe/utf8.hpp"
#include "reference.hpp"
#include "tokens/tokens.hpp"

namespace {

using bpe_test::case_name;
using bpe_test::case_text;

// Built on the first call and shared by every test here. A failed build throws out of the static's
// initializer, so the static stays unset and the next call tries again.
const bpe::Encoder& encoder() {
  static const bpe::Encoder e = [] {
    auto built = bpe::Encoder::o200k_base();
    if (!built) throw std::runtime_error(built.error().message);
    return std::move(built).value();
  }();
  return e;
}

// Reads and parses the file anew on each call, and throws when the file cannot be read.
std::vector<nlohmann::json> golden() {
  return bpe_test::json_lines(bpe_test::read_file(bpe_test::test_file("golden.jsonl")));
}

TEST(Vocabulary, HoldsEveryRankedSequenceOnceAndFindsEachByItsBytes) {
  const bpe::Vocab& vocab = encoder().vocab();
  ASSERT_EQ(vocab.size(), 199'998u);
  for (std::uint32_t rank = 0; rank < vocab.size(); ++rank) {
    std::string_view token = vocab.token(rank);
    ASSERT_FALSE(token.empty()) << rank;
    // Going from rank to bytes and back also rules out duplicates: if two ranks held the same
    // bytes, the lookup could give only one of them and the other would fail here.
    ASSERT_EQ(vocab.rank(token), rank) << rank;
    if (token.size() == 2) {
      ASSERT_EQ(vocab.pair_rank(reinterpret_cast<const unsigned char*>(token.data())), rank);
    }
  }
  // Merging starts from single bytes, so each needs a rank of its own for a part that never joins.
  // The counter is an int because an unsigned char would wrap at 255 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    EXPECT_NE(vocab.rank(std::string(1, static_cast<char>(b))), bpe::kNoRank) << b;
    EXPECT_EQ(vocab.byte_rank(static_cast<unsigned char>(b)), vocab.rank(std::string(1, static_cast<char>(b)))) << b;
  }
  EXPECT_EQ(vocab.rank("this is surely not one token"), bpe::kNoRank);
}

// A damaged image fails the build with a reason instead of being read out of bounds.
TEST(Vocabulary, ADamagedImageFailsTheBuild) {
  const auto image = bpe::embedded_o200k_vocab();
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t flip;  // a byte to invert, or npos
    std::size_t expected_tokens;
    const char* message;
  };
  constexpr std::size_t none = std::string::npos;
  // Each failing row departs from the intact one in a single field, which ties its message to one
  // check.
  const Case cases[] = {
      {"intact", image.size(), none, bpe::kO200kTokens, nullptr},
      {"shorter than its header", 16, none, bpe::kO200kTokens, "vocabulary image is truncated"},
      {"cut short", image.size() - 1, none, bpe::kO200kTokens, "vocabulary image has inconsistent sizes"},
      {"wrong magic", image.size(), 0, bpe::kO200kTokens, "vocabulary image has an unknown format"},
      {"merge table of another size", image.size(), offsetof(bpe::format::Header, merge_bits), bpe::kO200kTokens,
       "vocabulary image has inconsistent sizes"},
      {"wrong token count", image.size(), none, 5, "vocabulary has 199998 tokens, expected 5"},
  };
  for (const Case& c : cases) {
    // Slots are read in place, so the copy keeps their alignment.
    std::vector<std::uint64_t> storage(image.size() / 8 + 1);
    // The division rounds down, so the added word makes room for the tail: 17 bytes get 17 / 8 + 1
    // = 3 words, or 24 bytes.
    auto* bytes = reinterpret_cast<unsigned char*>(storage.data());
    std::memcpy(bytes, image.data(), image.size());
    // Inverting all eight bits changes the byte whatever it held.
    if (c.flip != none) bytes[c.flip] ^= 0xff;
    auto built = bpe::Encoder::from_image({bytes, c.size}, c.expected_tokens);
    if (!c.message) {
      ASSERT_TRUE(built.ok()) << c.name << ": " << built.error().message;
      EXPECT_EQ(built->count("hello, world"), encoder().count("hello, world")) << c.name;
    } else {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(built.error().message, c.message) << c.name;
    }
  }
}

TEST(Golden, EveryCountEqualsTheReference) {
  const auto cases = golden();
  // Without a minimum, an empty golden file would pass with nothing compared.
  ASSERT_GE(cases.size(), 100u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string text = case_text(cases[i]);
    const auto expected = cases[i].at("count").get<std::uint64_t>();
    EXPECT_EQ(encoder().count(text), expected) << case_name(cases[i], i);
    EXPECT_EQ(tokens::count_tokens(text), expected) << case_name(cases[i], i);
  }
}

// The ids, not only their number: they must spell the (repaired) text again.
TEST(Golden, TokenIdsSpellTheTextAndNumberAsTheCount) {
  const auto cases = golden();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string text = case_text(cases[i]);
    const auto ids = encoder().encode(text);
    EXPECT_EQ(ids.size(), cases[i].at("count").get<std::uint64_t>()) << case_name(cases[i], i);
    std::string spelled;
    for (auto id : ids) {
      // Stops the test here, because the next line looks the id up in the vocabulary.
      ASSERT_LT(id, encoder().vocab().size()) << case_name(cases[i], i);
      spelled += encoder().vocab().token(id);
    }
    std::string scratch;
    // Cases given as hex may hold invalid UTF-8, which the encoder repairs first, so the ids spell
    // the repaired text.
    EXPECT_EQ(spelled, bpe::valid_utf8(text, scratch)) << case_name(cases[i], i);
  }
}

TEST(Golden, SpecialTokenTextsAreOrdinaryText) {
  // o200k_base's end-of-text token is 199999, outside the ordinary ranks.
  const auto ids = encoder().encode("<|endoftext|>");
  // Read as a special token, the text would give a single id.
  EXPECT_GT(ids.size(), 1u);
  // The limit is 199998, so 199997 is the highest id that passes and 199999 fails.
  for (auto id : ids) EXPECT_LT(id, bpe::kO200kTokens);
}

}  // namespace
