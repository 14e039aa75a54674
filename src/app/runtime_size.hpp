#pragma once
// How the application's runtime runs its coroutines and I/O. One worker, which polls for
// up to a millisecond instead of sleeping while an answer from a server or a client is
// awaited: a proxied call then never waits for a sleeping thread to be woken (on a
// virtual machine about a hundred microseconds each time, as much as the call's own
// work), and no call's parts are handed between threads. The spin costs at most a
// millisecond of processor time after each step of such a wait, none when nothing is
// awaited. Blocking work has its own pool and never holds the worker.
#include <chrono>
#include <cstddef>

namespace app {

inline constexpr std::size_t kRuntimeWorkers = 1;
inline constexpr std::size_t kRuntimeBlockingThreads = 4;
inline constexpr std::chrono::microseconds kRuntimeAnswerSpin{1000};

}  // namespace app
