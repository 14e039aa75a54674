// The hand splitter against the expression compiled by PCRE2: every code point in the
// contexts where its class decides a cut, and generated hostile text of every kind, must
// be cut alike, and counts and ids with either splitter must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bpe/char_class.hpp"
#include "bpe/encoder.hpp"
#include "bpe/pretokenizer.hpp"
#include "bpe/utf8.hpp"

namespace {

using Engine = bpe::Pretokenizer::Engine;
constexpr char32_t kCodePoints = 0x110000;

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c < kCodePoints); }

const bpe::Pretokenizer& splitter(Engine engine) {
  static const bpe::Pretokenizer hand = std::move(bpe::Pretokenizer::o200k(Engine::Hand)).value();
  static const bpe::Pretokenizer jit = std::move(bpe::Pretokenizer::o200k(Engine::Jit)).value();
  static const bpe::Pretokenizer interpreter = std::move(bpe::Pretokenizer::o200k(Engine::Interpreter)).value();
  return engine == Engine::Hand ? hand : engine == Engine::Jit ? jit : interpreter;
}

// Where each piece ends; the pieces must follow one another.
std::vector<std::size_t> cuts(Engine engine, std::string_view text) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  bool contiguous = true;
  splitter(engine).split(text, [&](std::string_view piece) {
    contiguous = contiguous && piece.data() == text.data() + at && !piece.empty();
    at += piece.size();
    out.push_back(at);
  });
  EXPECT_TRUE(contiguous);
  EXPECT_EQ(at, text.size());
  return out;
}

std::string utf8(char32_t c) {
  std::string s;
  bpe::append_utf8(s, c);
  return s;
}

// Where two cuttings first part, with the text around it.
std::string first_difference(std::string_view text, const std::vector<std::size_t>& hand,
                             const std::vector<std::size_t>& pcre2) {
  std::size_t i = 0;
  while (i < hand.size() && i < pcre2.size() && hand[i] == pcre2[i]) ++i;
  const std::size_t from = i == 0 ? 0 : hand[i - 1];
  const std::size_t to = std::min(text.size(), from + 48);
  return "from byte " + std::to_string(from) + ": hand cuts at " +
         (i < hand.size() ? std::to_string(hand[i]) : "the end") + ", PCRE2 at " +
         (i < pcre2.size() ? std::to_string(pcre2[i]) : "the end") + " in " +
         testing::PrintToString(std::string(text.substr(from, to - from)));
}

::testing::AssertionResult cut_alike(std::string_view text, Engine against) {
  const auto hand = cuts(Engine::Hand, text);
  const auto pcre2 = cuts(against, text);
  if (hand == pcre2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << first_difference(text, hand, pcre2);
}

// Pieces as the reference's expression has them, worked out by hand; most of all where a
// word starts with a mark, which may stand before a word and be one.
TEST(UnicodeSplit, CutsAsTheExpressionSays) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"\n\u0301THE x", {"\n", "\u0301", "THE", " x"}},
      {"1\u0301AB ", {"1", "\u0301", "AB", " "}},
      {"\u0301AB.", {"\u0301", "AB", "."}},
      {"\u0301ABc", {"\u0301ABc"}},
      {"\u0301\u0301AB", {"\u0301\u0301", "AB"}},
      {"!\u0301AB", {"!\u0301", "AB"}},
      {"!!\u0301", {"!!\u0301"}},
      {"\u00C9COLE's", {"\u00C9COLE's"}},
      {"\u041C\u0418\u0420\u043C\u0438\u0440", {"\u041C\u0418\u0420\u043C\u0438\u0440"}},
      {"\u01C5a\u01C5A", {"\u01C5a", "\u01C5A"}},
      {"\u4E2D\u6587'S", {"\u4E2D\u6587'S"}},
      {"x'\u017F", {"x'\u017F"}},
      {"\u0661\u0662\u0663\u0664", {"\u0661\u0662\u0663", "\u0664"}},
      {"\u00BD\u2167x", {"\u00BD\u2167", "x"}},
      {" \u00AB\u00BB/\n", {" \u00AB\u00BB/\n"}},
      {"\u3000\u3000x", {"\u3000", "\u3000x"}},
      {"\u00A0\u2028 \u0085y", {"\u00A0\u2028 ", "\u0085y"}},
      {"\u2003\u2003", {"\u2003\u2003"}},
      {"\u180Ex", {"\u180Ex"}},
      {"\U0001F469\u200D\U0001F4BB ok", {"\U0001F469\u200D\U0001F4BB", " ok"}},
      {"\u0915\u093E\u093F", {"\u0915\u093E\u093F"}},
      {"a\u1C89b", {"a", "\u1C89b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    splitter(Engine::Hand).split(c.text, [&](std::string_view piece) { got.emplace_back(piece); });
    EXPECT_EQ(got, c.pieces) << testing::PrintToString(c.text);
    EXPECT_TRUE(cut_alike(c.text, Engine::Interpreter));
  }
}

// Every code point, in each of the contexts where its class decides a cut: beside letters
// of both cases, after a head, in numbers, after an apostrophe and inside contractions,
// in and around white space and symbols, beside marks, and repeated.
TEST(UnicodeSplit, CutsEveryCodePointInEveryContextAsPcre2) {
  const std::vector<std::pair<std::string, std::string>> contexts = {
      {"a", "b"},   {"A", "b"},  {"A", " "},   {"", "A "},       {"", "Ab"},    {" ", "x"},   {"!", "A."},
      {"'", "x"},   {"x'", "e"}, {"x'r", ""},  {"x'l", "!"},     {"1", "2"},    {"12", " "},  {" ", ""},
      {"  ", "a"},  {"\n", "!"}, {"", "\r\n"}, {"\t", " x"},     {"!", "!"},    {" !", "/\n"}, {"", "\u0301A "},
      {"\u0301", "A"}, {"\u4E2D", "'s"}, {"\u0410", "\u0430"},
  };
  std::string text;
  int texts = 0, failures = 0;
  auto flush = [&] {
    if (failures < 5 && !cut_alike(text, Engine::Jit)) {
      ++failures;
      ADD_FAILURE() << cut_alike(text, Engine::Jit).message();
    }
    ++texts;
    text.clear();
  };
  for (char32_t c = 0; c < kCodePoints; ++c) {
    // Planes 4 to 13 are unassigned and 15 and 16 private: a sample of them is enough.
    const bool sampled = (c >= 0x40000 && c < 0xE0000) || c >= 0xF0000;
    if (!is_scalar(c) || (sampled && c % 61 != 0)) continue;
    const std::string u = utf8(c);
    for (const auto& [before, after] : contexts) text += before + u + after;
    text += u + u + u + "x" + u + u + " ";
    if (text.size() > (1 << 16)) flush();
  }
  flush();
  EXPECT_GT(texts, 100);
}

// Code points grouped by what the table says of them, so that every class (and every
// combination of classes) comes up often however few code points it has.
const std::vector<std::vector<char32_t>>& by_class() {
  static const auto groups = [] {
    std::map<std::uint8_t, std::vector<char32_t>> m;
    for (char32_t c = 0; c < kCodePoints; ++c)
      if (is_scalar(c)) m[bpe::char_class::of(c)].push_back(c);
    std::vector<std::vector<char32_t>> out;
    for (auto& [bits, members] : m) out.push_back(std::move(members));
    return out;
  }();
  return groups;
}

// Hostile text made of what the expression treats differently: characters of every
// class, words whose case or script changes inside them, marks where words start,
// digits of many scripts, contractions in any case, runs of every kind of white space,
// emoji joined by U+200D, symbols before breaks and slashes, and bytes that are not
// UTF-8 (repaired first, as the encoder does).
class Hostile {
 public:
  explicit Hostile(unsigned seed) : rng_(seed) {}

  std::string text() {
    std::string s;
    for (std::size_t n = 1 + pick(pick(10) == 0 ? 120 : 24); n > 0; --n) s += fragment();
    if (pick(8) == 0) {
      for (std::size_t k = 1 + pick(4); k > 0 && !s.empty(); --k) {
        const std::size_t at = pick(s.size());
        if (pick(2))
          s[at] = static_cast<char>(0x80 + pick(0x80));
        else
          s.insert(at, 1, static_cast<char>(0xC0 + pick(0x40)));
      }
    }
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return n ? rng_() % n : 0; }
  template <class T, std::size_t N>
  const T& one_of(const T (&list)[N]) {
    return list[pick(N)];
  }

  std::string any_char() {
    const auto& group = by_class()[pick(by_class().size())];
    return utf8(group[pick(group.size())]);
  }
  std::string from_range(char32_t lo, char32_t hi) { return utf8(lo + static_cast<char32_t>(pick(hi - lo + 1))); }

  std::string fragment() {
    static const char* const contractions[] = {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE",
                                               "'vE", "'Ll", "'D", "'\u017F", "'", "''", "'r", "'l"};
    static const char* const spaces[] = {" ",      "  ",     "\t",     "\n",     "\r\n",   "\r",     "\v",
                                         "\f",     "\u00A0", "\u1680", "\u180E", "\u2000", "\u200A", "\u2028",
                                         "\u2029", "\u202F", "\u205F", "\u3000", "\u0085", "\u200B"};
    static const char* const emoji[] = {"\U0001F469\u200D\U0001F4BB",
                                        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
                                        "\U0001F3F3\uFE0F\u200D\U0001F308",
                                        "\U0001F1EF\U0001F1F5",
                                        "1\uFE0F\u20E3",
                                        "\U0001F44D\U0001F3FD",
                                        "\u2764\uFE0F",
                                        "\U0001F600"};
    static const char* const symbols[] = {".", ",", "!", "?", "/", "//", "\\", "(", ")", "{", "}", "-", "_",
                                          "=", "->", "::", "#", "@", "$", "%", "&", "*", "+", "|", "~", "`",
                                          "\"", "<", ">", "\u00AB", "\u00BB", "\u2014", "\u3001", "\u3002",
                                          "\uFF0C", "<|endoftext|>"};
    static const char32_t marks[] = {0x0301, 0x0308, 0x0323, 0x064B, 0x05B7, 0x093E, 0x093F, 0x094D,
                                     0x0E31, 0x20DD, 0x1AB0, 0xFE0F, 0x200D, 0x0903, 0x0F3E, 0x1DF25};
    static const char32_t letters[][2] = {{'a', 'z'},       {'A', 'Z'},       {0xC0, 0xDE},     {0xDF, 0xFF},
                                          {0x100, 0x17F},   {0x1C4, 0x1CC},   {0x391, 0x3A9},   {0x3B1, 0x3C9},
                                          {0x410, 0x42F},   {0x430, 0x44F},   {0x5D0, 0x5EA},   {0x620, 0x64A},
                                          {0x905, 0x939},   {0xE01, 0xE30},   {0x10A0, 0x10C5}, {0x1E00, 0x1EFF},
                                          {0x1F00, 0x1FFF}, {0x2C00, 0x2C5F}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
                                          {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x2B0, 0x2FF},   {0xA7C0, 0xA7DC},
                                          {0x1D400, 0x1D7FF}, {0x10400, 0x1044F}, {0x1E900, 0x1E943}};
    static const char32_t digits[][2] = {{'0', '9'},     {0x660, 0x669},   {0x966, 0x96F},   {0xFF10, 0xFF19},
                                         {0xB2, 0xB3},   {0xBC, 0xBE},     {0x2160, 0x2188}, {0x2460, 0x249B},
                                         {0x1D7CE, 0x1D7FF}, {0x10D40, 0x10D49}, {0x16D70, 0x16D79}};
    switch (pick(14)) {
      case 0:
        return any_char();
      case 1: {  // a word of one or several scripts, its case changing anywhere
        std::string w;
        for (std::size_t n = 1 + pick(10); n > 0; --n) {
          const auto& r = one_of(letters);
          w += from_range(r[0], r[1]);
          if (pick(6) == 0) w += utf8(one_of(marks));
        }
        return w;
      }
      case 2:
        return utf8(one_of(marks)) + (pick(2) ? from_range('A', 'Z') : "") + from_range('A', 'Z');
      case 3: {
        std::string d;
        for (std::size_t n = 1 + pick(7); n > 0; --n) {
          const auto& r = one_of(digits);
          d += from_range(r[0], r[1]);
        }
        return d;
      }
      case 4:
        return one_of(contractions);
      case 5: {
        std::string w;
        for (std::size_t n = 1 + pick(6); n > 0; --n) w += one_of(spaces);
        return w;
      }
      case 6:
        return one_of(emoji);
      case 7: {
        std::string w;
        for (std::size_t n = 1 + pick(4); n > 0; --n) w += one_of(symbols);
        if (pick(3) == 0) w += pick(2) ? "\r\n" : "/\n";
        return w;
      }
      case 8:
        return " " + any_char() + any_char();
      case 9: {  // the same character many times
        const std::string c = pick(2) ? any_char() : one_of(spaces);
        std::string w;
        for (std::size_t n = 2 + pick(30); n > 0; --n) w += c;
        return w;
      }
      case 10:
        return from_range('A', 'Z') + from_range('A', 'Z') + from_range('a', 'z') + one_of(contractions);
      case 11: {
        std::string w;
        for (std::size_t n = 1 + pick(6); n > 0; --n) w += any_char();
        return w;
      }
      case 12:
        return std::string(1, static_cast<char>(pick(128)));
      default:
        return one_of(symbols) + any_char() + one_of(contractions);
    }
  }

  std::mt19937 rng_;
};

TEST(UnicodeSplit, CutsHostileTextAsPcre2) {
  Hostile gen(20260101);
  for (int i = 0; i < 20000; ++i) {
    std::string scratch;
    const std::string raw = gen.text();
    const std::string_view text = bpe::valid_utf8(raw, scratch);
    ASSERT_TRUE(cut_alike(text, Engine::Interpreter)) << "case " << i;
    ASSERT_TRUE(cut_alike(text, Engine::Jit)) << "case " << i;
  }
}

TEST(UnicodeSplit, CountsAndIdsAreTheSameWithEitherSplitter) {
  static const bpe::Encoder hand = std::move(bpe::Encoder::o200k_base(Engine::Hand)).value();
  static const bpe::Encoder pcre2 = std::move(bpe::Encoder::o200k_base(Engine::Jit)).value();
  bpe::CountCache cache(1 << 10, 1 << 10, 1 << 8, 1 << 10);
  Hostile gen(777);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = gen.text();
    const auto ids = pcre2.encode(text);
    ASSERT_EQ(hand.encode(text), ids) << "case " << i << ": " << testing::PrintToString(text);
    ASSERT_EQ(hand.count(text), ids.size()) << "case " << i;
    ASSERT_EQ(hand.count(text, &cache), ids.size()) << "case " << i;
  }
}

}  // namespace
