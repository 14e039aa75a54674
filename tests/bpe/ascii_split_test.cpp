// The hand scanner of ASCII pieces against PCRE2 alone (the interpreter, piece by piece):
// every text must be cut the same way, most of all where a non-ASCII character next to
// ASCII could change a piece (it must then leave the piece to PCRE2).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bpe/ascii_split.hpp"
#include "bpe/pretokenizer.hpp"

namespace {

const bpe::Pretokenizer& hand() {
  static const bpe::Pretokenizer p = std::move(bpe::Pretokenizer::o200k(bpe::Pretokenizer::Engine::Jit)).value();
  return p;
}

const bpe::Pretokenizer& pcre2_alone() {
  static const bpe::Pretokenizer p =
      std::move(bpe::Pretokenizer::o200k(bpe::Pretokenizer::Engine::Interpreter)).value();
  return p;
}

std::vector<std::string> pieces(const bpe::Pretokenizer& p, std::string_view text) {
  std::vector<std::string> out;
  p.split(text, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

// Characters beside which ASCII alone cannot decide: letters that continue a word
// (é, ſ which folds to s after an apostrophe, a mark, CJK), digits that continue a number
// (Arabic-Indic three), spaces that continue a run (no-break space, ideographic space,
// next line), symbols that continue a run (em dash, «), and one of the additions.
const std::vector<std::string> kWide = {
    "\xC3\xA9",     "\xC5\xBF", "\xCC\x81",     "\xE4\xB8\xAD", "\xD9\xA3",         "\xC2\xA0",
    "\xE3\x80\x80", "\xC2\x85", "\xE2\x80\x94", "\xC2\xAB",     "\xF0\x9F\x98\x80", "\xE1\xB2\x89",
};

TEST(AsciiSplit, CutAsPcre2DoesBesideEveryKindOfNeighbour) {
  const std::vector<std::string> heads = {"", " ", "  ", "\t", "\n", "\r\n", " \n ", "'", "(", "x", "X", "7", "--"};
  const std::vector<std::string> bodies = {"abc", "ABC", "AbC",   "aBc", "ab'S", "ab'", "ab'l", "ab'LL", "ab're",
                                           "x'v", "x'd", "123",   "12",  "1234", "/",   "=/\n", "?!",    " ",
                                           "   ", "\v",  "\f\f ", "\r",  "\n\n", "'s",  "\x01", "\x7f"};
  int cases = 0;
  for (const auto& head : heads)
    for (const auto& body : bodies)
      for (const auto& tail : kWide)
        for (const std::string& text : {head + body + tail, head + body + tail + body, tail + head + body}) {
          ++cases;
          ASSERT_EQ(pieces(hand(), text), pieces(pcre2_alone(), text)) << testing::PrintToString(text);
        }
  EXPECT_GT(cases, 4000);
}

// Random texts over every ASCII byte, mostly ASCII with a few wide characters, so that
// long ASCII stretches (the hand scanner's) and PCRE2's stretches take turns.
TEST(AsciiSplit, CutRandomTextsAsPcre2Does) {
  std::mt19937 rng(31337);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int wide_one_in = i % 3 == 0 ? 1000000 : 2 + i % 40;
    for (std::size_t n = 1 + rng() % 300; text.size() < n;) {
      if (static_cast<int>(rng() % wide_one_in) == 0)
        text += kWide[rng() % kWide.size()];
      else if (rng() % 4 == 0)
        text += " \t\n\r\v\f'"[rng() % 7];
      else
        text += static_cast<char>(rng() % 128);
    }
    ASSERT_EQ(pieces(hand(), text), pieces(pcre2_alone(), text)) << testing::PrintToString(text);
  }
}

// Where it decides, the scanner's cut is PCRE2's; where it gives up, the cut depends on
// a character it does not classify.
TEST(AsciiSplit, GivesUpExactlyWhereANonAsciiCharacterDecides) {
  struct Case {
    std::string text;
    std::size_t end;  // 0: left to PCRE2
  };
  const Case cases[] = {
      {"hello world", 5},
      {" hello", 6},
      {"Hello\xC3\xA9", 0},
      {"it's", 4},
      {"it'\xC5\xBF", 0},
      {"IT'LL go", 5},
      {"12345", 3},
      {"12\xD9\xA3", 0},
      {"123\xD9\xA3", 3},
      {" \xC3\xA9", 0},
      {"  x", 1},
      {"   ", 3},
      {" \n\n x", 3},
      {"\t\xC2\xA0", 0},
      {"?!\xE2\x80\x94", 0},
      {"/=\r\n\xE2\x80\x94", 4},
      {"a\n", 1},
      {"x'", 1},
      {"'re", 3},
      {"\x01\x02 a", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bpe::ascii::piece_end(c.text, 0), c.end) << testing::PrintToString(c.text);
    if (c.end != 0) {
      EXPECT_EQ(pieces(pcre2_alone(), c.text).front().size(), c.end) << testing::PrintToString(c.text);
    }
  }
}

}  // namespace
