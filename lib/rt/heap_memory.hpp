#pragma once
// How much freed memory the C allocator keeps for the next allocation instead of giving
// it back to the system. By default glibc maps every large block afresh and trims the
// heap's free top as soon as it passes a small threshold, so a process that handles
// large texts over and over (listings of hundreds of kilobytes, each read, merged and
// written) faults the same pages in again each time, and each unmapping flushes the
// address translations of every processor the process ran on: on a virtual machine that
// is an interrupt to each of them, which can hold a thread for milliseconds.
//
// Process-wide; called once at start, before other threads allocate.

#include <cstddef>

namespace rt {

// Blocks smaller than `largest_from_heap` come from the heap (larger ones are mapped and
// unmapped on their own, as glibc does by default); the heap's free top is given back once
// it exceeds `kept_free`. False when the allocator refused a value.
bool keep_freed_heap_memory(std::size_t largest_from_heap, std::size_t kept_free);

}  // namespace rt
