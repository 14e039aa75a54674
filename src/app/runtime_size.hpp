#pragma once
// How many threads the application's runtime runs its coroutines and I/O on. Two: every
// wait of a proxied call crosses threads less often than with more workers (the scheduler
// wakes an idle worker whenever a handler leaves more work queued, and that worker then
// takes part of the call), while two servers' large answers are still read side by side.
// Blocking work has its own pool and never holds a worker.
#include <cstddef>

namespace app {

inline constexpr std::size_t kRuntimeWorkers = 2;
inline constexpr std::size_t kRuntimeBlockingThreads = 4;

}  // namespace app
