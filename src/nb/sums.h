// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The sums S(m) = sum_{j=1..m} j/(alpha j + 1) of many counts at one alpha.
//
// S is accumulated in increasing j starting from 0, so the running sum after m
// terms of a longer sum is, bit for bit, S(m): one pass up to the largest
// count gives the sums of all counts, the same doubles as one loop per count,
// at the cost of the largest count instead of the sum of all counts.
//
// Scratch: a table of the running sums S(0..min(M, kTableCap)), M the largest
// term count; and, for counts above the cap, their distinct term counts in
// increasing order with their sums, reached by continuing the running sum over
// them. Both are released with the CountSums object. Without the scratch the
// object sums each count on its own, which gives the same values.
#pragma once

#include <algorithm>
#include <cstddef>

#include "frame/scratch.h"
#include "nb/scores.h"

namespace vestrano {
namespace {

// 2^21 running sums: 16 MiB at most.
constexpr int kTableCap = 1 << 21;

struct TermSum {
  int m;
  double s;
};

struct IntLess {
  bool operator()(int a, int b) const { return a < b; }
};

class CountSums {
 public:
  // Prepares the sums of the counts y[0..n) at alpha.
  CountSums(const double* y, int n, double alpha) noexcept : alpha_(alpha) {
    int mmax = 0;
    std::size_t nbeyond = 0;
    for (int i = 0; i < n; ++i) {
      const TermCount tc = term_count(y[i]);
      if (tc.kind != SumKind::kLoop) continue;
      if (tc.m > mmax) mmax = tc.m;
      if (tc.m > kTableCap) ++nbeyond;
    }
    if (mmax == 0) return;
    const int top = mmax < kTableCap ? mmax : kTableCap;
    const auto size = static_cast<std::size_t>(top) + 1;
    if (!table_.reset(size)) return;
    double s = 0.0;
    table_[0] = s;
    for (int j = 1; j <= top; ++j) {
      s += sum_term(j, alpha);
      table_[static_cast<std::size_t>(j)] = s;
    }
    if (nbeyond > 0) collect_beyond(y, n, nbeyond, top, s);
  }

  CountSums(const CountSums&) = delete;
  CountSums& operator=(const CountSums&) = delete;

  // S for the count y.
  double operator()(double y) const {
    const TermCount tc = term_count(y);
    if (tc.kind != SumKind::kLoop) return plain_sum(y, alpha_);
    const auto m = static_cast<std::size_t>(tc.m);
    if (m < table_.size()) return table_[m];
    const TermSum* first = beyond_.data();
    const TermSum* last = first + nbeyond_;
    const TermSum* it = std::lower_bound(first, last, tc.m,
                                         [](const TermSum& e, int key) { return e.m < key; });
    if (it != last && it->m == tc.m) return it->s;
    return loop_sum(tc.m, alpha_);
  }

 private:
  // Term counts above the table, sorted and distinct, summed by continuing
  // the running sum s = S(top) from j = top + 1.
  void collect_beyond(const double* y, int n, std::size_t count, int top, double s) {
    Scratch<int> ms(count);
    if (!ms.ok(count) || !beyond_.reset(count)) return;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
      const TermCount tc = term_count(y[i]);
      if (tc.kind == SumKind::kLoop && tc.m > top) ms[k++] = tc.m;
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

}  // namespace
}  // namespace vestrano
