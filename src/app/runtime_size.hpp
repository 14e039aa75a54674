#pragma once
// How the application's runtime runs its coroutines and I/O. One worker, which polls for
// up to a millisecond instead of sleeping while an answer from a server or a client is
// awaited, or a client's next request after a small answer: a proxied call then never
// waits for a sleeping thread to be woken (on a virtual machine about a hundred
// microseconds each time, as much as the call's own work), and no call's parts are
// handed between threads. The spin costs at most a
// millisecond of processor time after each step of such a wait, none when nothing is
// awaited. Blocking work has its own pool and never holds the worker.
#include <chrono>
#include <cstddef>

namespace app {

inline constexpr std::size_t kRuntimeWorkers = 1;
inline constexpr std::size_t kRuntimeBlockingThreads = 4;
inline constexpr std::chrono::microseconds kRuntimeAnswerSpin{1000};

// Freed memory kept for reuse (rt::keep_freed_heap_memory): blocks under 4 MiB come from
// the heap, which keeps up to 32 MiB of free top. Listings and large answers of a few
// hundred kilobytes then reuse warm pages; a hostile 32 MiB line is still mapped on its
// own and given back when it goes.
inline constexpr std::size_t kHeapLargestFromHeap = std::size_t{4} << 20;
inline constexpr std::size_t kHeapKeptFree = std::size_t{32} << 20;

}  // namespace app
