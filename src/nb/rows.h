// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Per-row score constants for the maximum-likelihood sum. Observations name
// their mean through idx, and the constants u = alpha mu + 1 and
// log(u)/alpha^2 of a score depend only on the mean and alpha: formed once per
// used row and evaluation, they are the same doubles as those formed once per
// observation, at a fraction of the logarithms when rows are shared. When no
// row is shared (a regression: one mean per observation) there is nothing to
// save, and a table of constants would only add a write and a read of every
// row: the constants are then formed where they are used.
#pragma once

#include <cstddef>

#include "frame/scratch.h"
#include "nb/scores.h"

namespace vestrano {
namespace {

// The rows that the observations use, found once for many evaluations.
// distinct() tells that every observation has a row of its own; otherwise
// rows() lists the used row numbers (0-based, increasing). top() is 0 when an
// index is below 1 (the caller broke the contract) or when the scratch cannot
// be obtained, and distinct() is then false: callers form the constants per
// observation, which gives the same doubles.
class RowsUsed {
 public:
  RowsUsed(const int* idx, int n) noexcept {
    int top = 0;
    for (int i = 0; i < n; ++i) {
      if (idx[i] < 1) return;
      if (idx[i] > top) top = idx[i];
    }
    const auto ntop = static_cast<std::size_t>(top);
    Scratch<char> seen;
    if (!seen.reset_zeroed(ntop)) return;
    std::size_t count = 0;
    for (int i = 0; i < n; ++i) {
      char& s = seen[static_cast<std::size_t>(idx[i] - 1)];
      if (!s) ++count;
      s = 1;
    }
    top_ = top;
    distinct_ = count == static_cast<std::size_t>(n);
    if (distinct_) return;
    if (!rows_.reset(count)) {
      top_ = 0;
      return;
    }
    std::size_t k = 0;
    for (std::size_t r = 0; r < ntop; ++r)
      if (seen[r]) rows_[k++] = static_cast<int>(r);
  }

  const Scratch<int>& rows() const { return rows_; }
  int top() const { return top_; }
  bool distinct() const { return distinct_; }

 private:
  Scratch<int> rows_;
  int top_ = 0;
  bool distinct_ = false;
};

// True when every row 1..nmu is the row of exactly one observation: n = nmu
// and idx a permutation. The caller has checked that idx lies in 1..nmu.
inline bool one_row_each(const int* idx, int n, int nmu) {
  if (n != nmu || n < 1) return false;
  const RowsUsed used(idx, n);
  return used.distinct();
}

// Score constants of every used row at one alpha, indexed by idx. The
// scratch is obtained once and refilled at each alpha of a solve; rows that
// no observation uses are never written nor read. Not obtained (ok() false)
// when no row is shared.
class RowConstants {
 public:
  explicit RowConstants(const RowsUsed& used) noexcept : used_(used) {
    const auto ntop = static_cast<std::size_t>(used.top());
    if (ntop > 0 && !used.distinct()) k_.reset(ntop);
  }

  RowConstants(const RowConstants&) = delete;
  RowConstants& operator=(const RowConstants&) = delete;

  bool ok() const { return k_.size() > 0; }

  void fill(const double* mu, double alpha) {
    const Scratch<int>& rows = used_.rows();
    for (std::size_t q = 0; q < rows.size(); ++q) {
      const int r = rows[q];
      k_[static_cast<std::size_t>(r)] = score_constants(mu[r], alpha);
    }
  }

  const ScoreConstants& operator[](int idx1) const {
    return k_[static_cast<std::size_t>(idx1 - 1)];
  }

 private:
  const RowsUsed& used_;
  Scratch<ScoreConstants> k_;
};

}  // namespace
}  // namespace vestrano
