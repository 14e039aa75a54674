#include "rt/heap_memory.hpp"

#include <malloc.h>

#include <climits>

namespace rt {

bool keep_freed_heap_memory(std::size_t largest_from_heap, std::size_t kept_free) {
  if (largest_from_heap > INT_MAX || kept_free > INT_MAX) return false;
  // Setting either turns off glibc's own adjustment of both.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(largest_from_heap)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kept_free)) == 1;
  return mapped && trimmed;
}

}  // namespace rt
