// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Prefetch hints for loops that reach per-row records through idx: rows come
// in the observations' order, which may be random, and a record that is not in
// the caches would otherwise stall the loop once the rows outgrow them.
#pragma once

#include <cstddef>

namespace vestrano {
namespace {

// Hint that the record at p will be read soon.
template <class T>
inline void prefetch(const T* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The same for every cache line of a record (64-byte lines).
template <class T>
inline void prefetch_record(const T* p) {
  const char* c = reinterpret_cast<const char*>(p);
  for (std::size_t off = 0; off < sizeof(T); off += 64) prefetch(c + off);
}

// How far ahead of the observation loop the row records are prefetched.
constexpr int kPrefetchAhead = 16;

}  // namespace
}  // namespace vestrano
