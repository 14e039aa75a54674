// Built without the sanitizers: AddressSanitizer brings its own allocator, which the C
// allocator's settings do not reach.
#include "rt/heap_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr int kBlocks = 8;
constexpr int kRounds = 5;
constexpr long kPagesPerRound = kBlocks * (kBlock / 4096);

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Eight 1 MiB blocks written and freed, round after round, in a child of its own (the
// settings are the process's); the page faults of every round after the first.
long faults_after_first_round(bool keep) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (keep && !rt::keep_freed_heap_memory(4 << 20, 32 << 20)) _exit(3);
    long later = 0;
    for (int round = 0; round < kRounds; ++round) {
      const long before = minor_faults();
      char* volatile blocks[kBlocks];
      for (auto& b : blocks) {
        b = static_cast<char*>(std::malloc(kBlock));
        std::memset(b, round + 1, kBlock);
      }
      for (int i = kBlocks - 1; i >= 0; --i) std::free(blocks[i]);
      if (round > 0) later += minor_faults() - before;
    }
    const ssize_t n = write(fds[1], &later, sizeof later);
    _exit(n == sizeof later ? 0 : 4);
  }
  close(fds[1]);
  long later = -1;
  if (read(fds[0], &later, sizeof later) != sizeof later) later = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return later;
}

TEST(HeapMemory, FreedLargeBlocksAreReusedWithoutFaultingTheirPagesAgain) {
  const long kept = faults_after_first_round(true);
  ASSERT_GE(kept, 0);
  // A few pages of the allocator's own bookkeeping at most.
  EXPECT_LT(kept, kPagesPerRound / 8);
}

TEST(HeapMemory, WithoutItTheSameBlocksFaultInEveryRound) {
  // What the setting changes: by default each round maps and faults its blocks afresh.
  const long faults = faults_after_first_round(false);
  ASSERT_GE(faults, 0);
  EXPECT_GE(faults, (kRounds - 1) * kPagesPerRound / 2);
}

TEST(HeapMemory, SizesBeyondWhatTheAllocatorTakesAreRefused) {
  EXPECT_FALSE(rt::keep_freed_heap_memory(std::size_t{INT_MAX} + 1, 1 << 20));
  EXPECT_FALSE(rt::keep_freed_heap_memory(1 << 20, std::size_t{INT_MAX} + 1));
}

}  // namespace
