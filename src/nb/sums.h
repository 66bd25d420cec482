// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The sums S(m) = sum_{j=1..m} j/(alpha j + 1) of many counts at one alpha.
//
// S is accumulated in increasing j starting from 0, so the running sum after m
// terms of a longer sum is, bit for bit, S(m): one pass up to the largest
// count gives the sums of all counts, the same doubles as one loop per count,
// at the cost of the largest count instead of the sum of all counts.
//
// Scratch: the term count of every observation (TermCounts, n ints, kept for
// all the evaluations of a solve); a table of the running sums
// S(0..min(M, kTableCap)), M the largest term count; and, for counts above the
// cap, their distinct term counts in increasing order with their sums, reached
// by continuing the running sum over them. All are released with their
// objects. Without the scratch each count is summed on its own, which gives
// the same values.
#pragma once

#include <algorithm>
#include <cstddef>

#include "frame/scratch.h"
#include "nb/scores.h"

namespace vestrano {
namespace {

// 2^21 running sums: 16 MiB at most.
constexpr int kTableCap = 1 << 21;

// Marks a count whose sum is not a loop over an int number of terms (more
// terms than an int holds, or an infinite count): plain_sum() handles it.
constexpr int kNotLoop = -1;

inline int loop_terms(double y) {
  const TermCount tc = term_count(y);
  if (tc.kind == SumKind::kEmpty) return 0;
  if (tc.kind == SumKind::kLoop) return tc.m;
  return kNotLoop;
}

// The term count of every observation, found once for all the evaluations of
// a solve (the counts do not change with alpha). Without its scratch it
// holds nothing and the counts are found again where needed.
class TermCounts {
 public:
  TermCounts(const double* y, int n) noexcept : y_(y), n_(n > 0 ? n : 0) {
    const auto nn = static_cast<std::size_t>(n_);
    const bool stored = m_.reset(nn);
    for (int i = 0; i < n_; ++i) {
      const int m = loop_terms(y[i]);
      if (stored) m_[static_cast<std::size_t>(i)] = m;
      if (m > mmax_) mmax_ = m;
      if (m > kTableCap) ++nbeyond_;
    }
    stored_ = stored && nn > 0;
  }

  TermCounts(const TermCounts&) = delete;
  TermCounts& operator=(const TermCounts&) = delete;

  const double* y() const { return y_; }
  int n() const { return n_; }
  int mmax() const { return mmax_; }
  std::size_t nbeyond() const { return nbeyond_; }
  int operator[](int i) const {
    return stored_ ? m_[static_cast<std::size_t>(i)] : loop_terms(y_[i]);
  }

 private:
  const double* y_;
  int n_;
  Scratch<int> m_;
  bool stored_ = false;
  int mmax_ = 0;
  std::size_t nbeyond_ = 0;
};

struct TermSum {
  int m;
  double s;
};

struct IntLess {
  bool operator()(int a, int b) const { return a < b; }
};

class CountSums {
 public:
  // Prepares the sums of the counts of tc at alpha.
  CountSums(const TermCounts& tc, double alpha) noexcept : alpha_(alpha) {
    const int mmax = tc.mmax();
    const int top = mmax < kTableCap ? mmax : kTableCap;
    if (!table_.reset(static_cast<std::size_t>(top) + 1)) return;
    double s = 0.0;
    table_[0] = s;
    for (int j = 1; j <= top; ++j) {
      s += sum_term(j, alpha);
      table_[static_cast<std::size_t>(j)] = s;
    }
    if (tc.nbeyond() > 0) collect_beyond(tc, top, s);
  }

  CountSums(const CountSums&) = delete;
  CountSums& operator=(const CountSums&) = delete;

  // S for count y whose term count (TermCounts) is m.
  double operator()(int m, double y) const {
    if (m >= 0 && static_cast<std::size_t>(m) < table_.size()) return table_[static_cast<std::size_t>(m)];
    return beyond(m, y);
  }

 private:
  double beyond(int m, double y) const {
    if (m == kNotLoop) return plain_sum(y, alpha_);
    if (m == 0) return 0.0;
    const TermSum* first = beyond_.data();
    const TermSum* last = first + nbeyond_;
    const TermSum* it =
        std::lower_bound(first, last, m, [](const TermSum& e, int key) { return e.m < key; });
    if (it != last && it->m == m) return it->s;
    return loop_sum(m, alpha_);
  }

  // Term counts above the table, sorted and distinct, summed by continuing
  // the running sum s = S(top) from j = top + 1.
  void collect_beyond(const TermCounts& tc, int top, double s) {
    const std::size_t count = tc.nbeyond();
    Scratch<int> ms(count);
    if (!ms.ok(count) || !beyond_.reset(count)) return;
    std::size_t k = 0;
    for (int i = 0; i < tc.n(); ++i) {
      const int m = tc[i];
      if (m > top) ms[k++] = m;
    }
    std::sort(ms.data(), ms.data() + count, IntLess());
    int j = top;
    std::size_t out = 0;
    for (std::size_t q = 0; q < count; ++q) {
      const int m = ms[q];
      if (out > 0 && beyond_[out - 1].m == m) continue;
      while (j < m) {
        ++j;
        s += sum_term(j, alpha_);
      }
      beyond_[out++] = {m, s};
    }
    nbeyond_ = out;
  }

  double alpha_;
  Scratch<double> table_;
  Scratch<TermSum> beyond_;
  std::size_t nbeyond_ = 0;
};

// Hint that a row record will be read soon (rows are reached in random order).
template <class T>
inline void prefetch(const T* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// How far ahead of the observation loop the row records are prefetched.
constexpr int kPrefetchAhead = 16;

}  // namespace
}  // namespace vestrano
