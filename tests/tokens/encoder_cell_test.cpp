// The initialise-once encoder cell: the fallback estimate with its one line on standard
// error, one build under concurrent first use, and the process's own cell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tokens/tokens.hpp"

namespace {

using tokens::EncoderCell;

const std::string kLine = "tokens: failed to build o200k_base encoder, falling back to chars/4: vocabulary damaged\n";

rt::Result<bpe::Encoder, bpe::BuildError> failing_build() { return rt::err(bpe::BuildError{"vocabulary damaged"}); }

TEST(EncoderCell, AFailedBuildCountsCharactersOverFourPlusOneAndSaysSoOnce) {
  int builds = 0;
  EncoderCell cell([&] {
    ++builds;
    return failing_build();
  });
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"", 1},
      {"h\xC3\xA9llo", 2},  // 5 characters in 6 bytes
      {"abc", 1},
      {"abcd", 2},
      {"abcdefgh", 3},
      {"<|endoftext|>", 4},
      {"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80", 1},  // 3 characters in 10 bytes
      {"ab\xFF\xFE", 2},                                // each bad byte is one U+FFFD
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(cell.count(c.text), c.count) << testing::PrintToString(c.text);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kLine);
  EXPECT_EQ(builds, 1);
}

TEST(EncoderCell, ABuilderThatThrowsLeavesTheCellUnavailableWithoutRetrying) {
  int builds = 0;
  EncoderCell cell([&]() -> rt::Result<bpe::Encoder, bpe::BuildError> {
    ++builds;
    throw std::runtime_error("out of memory");
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(cell.count("abcd"), 2u);
  EXPECT_EQ(cell.count("abcd"), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tokens: failed to build o200k_base encoder, falling back to chars/4: out of memory\n");
  EXPECT_EQ(builds, 1);
}

TEST(EncoderCell, ThreadsArrivingBeforeTheEncoderExistsBuildItOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> builds = 0;
  EncoderCell cell([&] {
    ++builds;
    // Keeps the build open while the other threads arrive; they must wait, not build.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return bpe::Encoder::o200k_base();
  });
  const std::string text = "Counting tokens, concurrently: 1, 2, 3.";
  std::latch start(kThreads);
  std::vector<std::uint64_t> counts(kThreads);
  std::vector<const bpe::Encoder*> seen(kThreads);
  std::vector<std::thread> threads;
  testing::internal::CaptureStderr();
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      counts[i] = cell.count(text);
      seen[i] = cell.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(builds.load(), 1);
  ASSERT_NE(seen[0], nullptr);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(counts[i], seen[0]->count(text));
  }
  EXPECT_GT(counts[0], 1u);
}

TEST(EncoderCell, TheProcessCellIsReadyAfterTheWarmUp) {
  std::thread warm(tokens::warm_token_encoder);
  warm.join();
  ASSERT_NE(tokens::ENCODER.get(), nullptr);
  EXPECT_EQ(tokens::count_tokens(""), 0u);
  EXPECT_EQ(tokens::count_tokens("hello"), tokens::ENCODER.get()->count("hello"));
  EXPECT_EQ(tokens::ENCODER.get()->vocab().size(), 199'998u);
}

}  // namespace
