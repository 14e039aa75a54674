// The count cache: what it keeps it gives back exactly, it never grows, pushing pieces out
// never makes it answer wrong, and threads reading and writing one set at once never see
// one piece's count under another's bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bpe/encoder.hpp"
#include "bpe/count_cache.hpp"
#include "tokens/tokens.hpp"

namespace {

using bpe::CountCache;

TEST(CountCache, GivesBackExactlyWhatItKept) {
  CountCache cache;
  const std::string long_piece(CountCache::kMaxPiece, 'q');
  struct Case {
    std::string piece;
    std::uint32_t count;
  };
  // Pieces that share bytes, lengths or a prefix, on both sides of the short slots'
  // length, so that a lookup that compared too little would answer for a neighbour.
  const Case kept[] = {
      {"abc", 2},
      {std::string("abc\0", 4), 3},
      {"abcd", 4},
      {std::string(CountCache::kTinyPiece, 't'), 13},
      {std::string(CountCache::kTinyPiece + 1, 't'), 14},
      {std::string(CountCache::kTinyPiece - 1, 't') + "u", 15},
      {std::string(CountCache::kShortPiece, 'x'), 5},
      {std::string(CountCache::kShortPiece + 1, 'x'), 6},
      {std::string(CountCache::kShortPiece - 1, 'x') + "y", 7},
      {std::string(CountCache::kLongPiece, 'w'), 10},
      {std::string(CountCache::kLongPiece + 1, 'w'), 11},
      {std::string(CountCache::kLongPiece - 1, 'w') + "v", 12},
      {long_piece, 8},
      {long_piece.substr(1) + "r", 9},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84", 65535},
  };
  for (const Case& c : kept) cache.insert(c.piece, c.count);
  for (const Case& c : kept) EXPECT_EQ(cache.find(c.piece), c.count) << c.piece.size() << " bytes";
  for (std::string absent :
       {std::string("ab"), std::string("abce"), std::string(CountCache::kShortPiece + 2, 'x'), long_piece.substr(1)})
    EXPECT_EQ(cache.find(absent), 0u) << absent;

  // Too long, or a count it cannot hold: not kept.
  const std::string too_long(CountCache::kMaxPiece + 1, 'q');
  cache.insert(too_long, 3);
  cache.insert("zzz", 65536);
  cache.insert("yyy", 0);
  EXPECT_EQ(cache.find(too_long), 0u);
  EXPECT_EQ(cache.find("zzz"), 0u);
  EXPECT_EQ(cache.find("yyy"), 0u);

  cache.clear();
  for (const Case& c : kept) EXPECT_EQ(cache.find(c.piece), 0u);
  cache.insert("abc", 2);
  EXPECT_EQ(cache.find("abc"), 2u);
}

// The words for the shortest pieces: exact bytes and length, counts 1 to 7 only. One set
// of eight words holds them all, so that its set alone cannot tell one lookup from another.
TEST(CountCache, WordsGiveBackExactlyWhatTheyKept) {
  CountCache cache(1, 1, 1, 8);
  struct Case {
    std::string piece;
    std::uint32_t count;
  };
  const Case kept[] = {
      {"a", 1},       {"ab", 2},      {std::string("ab\0", 3), 3},         {std::string("\0", 1), 1},
      {"abcdefg", 7}, {"abcdefh", 6}, {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 5},
  };
  for (const Case& c : kept) cache.insert_word(c.piece, CountCache::hash(c.piece), c.count);
  for (const Case& c : kept)
    EXPECT_EQ(cache.find_word(c.piece, CountCache::hash(c.piece)), c.count) << testing::PrintToString(c.piece);
  for (std::string absent : {std::string("b"), std::string("abc"), std::string("ab\0\0", 4), std::string("abcdef")})
    EXPECT_EQ(cache.find_word(absent, CountCache::hash(absent)), 0u) << testing::PrintToString(absent);
  // Longer than a word holds, or a count a word cannot hold: not kept.
  for (auto [piece, count] :
       {std::pair{std::string("abcdefgh"), 2u}, {std::string("xyz"), 8u}, {std::string("xyw"), 0u}}) {
    cache.insert_word(piece, CountCache::hash(piece), count);
    EXPECT_EQ(cache.find_word(piece, CountCache::hash(piece)), 0u) << piece;
  }
  cache.clear();
  for (const Case& c : kept) EXPECT_EQ(cache.find_word(c.piece, CountCache::hash(c.piece)), 0u);
}

// Two pieces of one length whose hashes agree in the half a slot's tag holds, in a cache
// of one set: only their bytes tell one from the other.
TEST(CountCache, PiecesWhoseTagsCollideAreToldByTheirBytes) {
  std::unordered_map<std::uint32_t, std::string> by_tag;
  std::string a, b;
  for (std::uint64_t i = 0; i < 2'000'000 && a.empty(); ++i) {
    // The same first and last words, so that comparing only some words cannot tell them.
    std::string piece = "samehead" + std::to_string(i);
    piece.resize(24, '.');
    piece += "sametail";
    auto [it, fresh] = by_tag.emplace(static_cast<std::uint32_t>(CountCache::hash(piece) >> 32), piece);
    if (!fresh) {
      a = it->second;
      b = piece;
    }
  }
  ASSERT_FALSE(a.empty());
  CountCache cache(1, 1, 1);
  cache.insert(a, 11);
  EXPECT_EQ(cache.find(b), 0u);
  cache.insert(b, 12);
  EXPECT_EQ(cache.find(a), 11u);
  EXPECT_EQ(cache.find(b), 12u);
}

// A text of nothing but new pieces, far more than the cache has slots: its memory stays
// what it was made with, every answer it gives is right, and the most recent piece of a
// set is still there.
TEST(CountCache, HostileTextNeitherGrowsItNorMakesItWrong) {
  CountCache cache(32, 32, 16, 64, 16);
  const std::size_t bytes = cache.bytes();
  EXPECT_EQ(cache.capacity(), 160u);
  std::mt19937 rng(99);
  std::vector<std::string> pieces;
  for (int i = 0; i < 20'000; ++i) {
    std::string piece;
    for (std::size_t n = 3 + rng() % 120; piece.size() < n;) piece += static_cast<char>('a' + rng() % 26);
    pieces.push_back(piece);
  }
  auto count_of = [](const std::string& piece) { return static_cast<std::uint32_t>(piece.size() * 7 % 65535 + 1); };
  std::size_t hits = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    cache.insert(pieces[i], count_of(pieces[i]));
    ASSERT_EQ(cache.find(pieces[i]), count_of(pieces[i]));
    const std::string& earlier = pieces[rng() % (i + 1)];
    const std::uint32_t got = cache.find(earlier);
    if (got != 0) {
      ++hits;
      ASSERT_EQ(got, count_of(earlier)) << earlier;
    }
    // The words too, with the first few bytes of each piece.
    const std::string word = pieces[i].substr(0, 1 + i % CountCache::kWordPiece);
    const auto word_count = static_cast<std::uint32_t>(1 + word.size() % CountCache::kWordPiece);
    cache.insert_word(word, CountCache::hash(word), word_count);
    ASSERT_EQ(cache.find_word(word, CountCache::hash(word)), word_count);
  }
  EXPECT_EQ(cache.bytes(), bytes);
  EXPECT_GT(hits, 0u);
  EXPECT_LT(hits, pieces.size() / 2);  // most were pushed out
}

// Eight threads hammer the one set of each table with pieces of one length per table
// whose bytes and counts tie together. A reader that took a slot's count while another
// thread was rewriting its bytes would return a count that does not belong to its piece.
TEST(CountCache, ConcurrentWritersAndReadersOfOneSetNeverMixPieces) {
  CountCache cache(1, 1, 1, 1, 1);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40'000;
  std::vector<std::string> pieces;
  for (std::size_t len : {std::size_t{5}, std::size_t{12}, std::size_t{40}, std::size_t{100}, std::size_t{600}})
    for (int i = 0; i < 30; ++i) {
      std::string piece(len, static_cast<char>('A' + i % 26));
      piece[0] = static_cast<char>('0' + i % 10);
      piece[len - 1] = static_cast<char>('a' + i / 10);
      pieces.push_back(piece);
    }
  std::latch start(kThreads);
  std::atomic<int> wrong = 0, hits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = rng() % pieces.size();
        const std::string& piece = pieces[i];
        // Words hold counts up to 7 only: there the count is tied to the piece's first byte.
        const bool word = piece.size() <= CountCache::kWordPiece;
        const auto count = static_cast<std::uint32_t>(word ? 1 + piece[0] % 7 : i + 1);
        if (rng() % 2) {
          if (word)
            cache.insert_word(piece, CountCache::hash(piece), count);
          else
            cache.insert(piece, count);
        } else if (const std::uint32_t got = word ? cache.find_word(piece, CountCache::hash(piece)) : cache.find(piece);
                   got != 0) {
          ++hits;
          if (got != count) ++wrong;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
}

const bpe::Encoder& encoder() {
  static const bpe::Encoder e = std::move(bpe::Encoder::o200k_base()).value();
  return e;
}

// Hard texts: made-up identifiers, hex, Base64-like runs and mixed scripts.
std::vector<std::string> hard_texts() {
  std::mt19937 rng(2024);
  const std::vector<std::string> units = {"qu", "zr", "Xy", "_",  "0x", "3f",   "9a", "+/", "Kw",
                                          "==", " ",  ".",  "\n", "тр", "中文", "ش",  "γλ", "😀",
                                          "ž",  "ab", "Cd", "eF", "7",  "42",   "-",  "::", "ǅ"};
  std::vector<std::string> out;
  for (int i = 0; i < 120; ++i) {
    std::string text;
    for (std::size_t n = 50 + rng() % 400; n > 0; --n) text += units[rng() % units.size()];
    out.push_back(text);
  }
  return out;
}

// Counts through a cache equal counts without one, from eight threads sharing a cache so
// small that its sets are pushed out and rewritten all the time, and then again from what
// it still holds.
TEST(CountCache, CountsThroughASharedCacheEqualCountsWithoutFromEightThreads) {
  const std::vector<std::string> texts = hard_texts();
  std::vector<std::uint64_t> expected;
  for (const auto& t : texts) expected.push_back(encoder().count(t));
  CountCache cache(128, 64, 16, 64);
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int pass = 0; pass < 3; ++pass)
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t) * 15) % texts.size();
          if (encoder().count(texts[k], &cache) != expected[k]) ++wrong;
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(encoder().count(texts[i], &cache), expected[i]) << i;
}

// The process's cell keeps its cache across counts and can be emptied; counts stay the
// same either way.
TEST(CountCache, TheProcessCountsAlikeWithTheCacheFullOrEmptied) {
  const std::vector<std::string> texts = hard_texts();
  std::vector<std::uint64_t> first;
  for (const auto& t : texts) first.push_back(tokens::count_tokens(t));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(tokens::count_tokens(texts[i]), first[i]);
    EXPECT_EQ(first[i], encoder().count(texts[i]));
  }
  tokens::ENCODER.clear_cache();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(tokens::count_tokens(texts[i]), first[i]);
}

}  // namespace
