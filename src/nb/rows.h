// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Per-row score constants for the maximum-likelihood sum. Observations name
// their mean through idx, and the constants u = alpha mu + 1 and
// log(u)/alpha^2 of a score depend only on the mean and alpha: formed once per
// used row and evaluation, they are the same doubles as those formed once per
// observation, at a fraction of the logarithms.
#pragma once

#include <cstddef>

#include "frame/scratch.h"
#include "nb/scores.h"

namespace vestrano {
namespace {

// The rows that the observations use, found once for many evaluations: used
// row numbers (0-based, increasing). top() is 0 when an index is below 1 (the
// caller broke the contract) or when the scratch cannot be obtained; callers
// then form the constants per observation.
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
    if (!rows_.reset(count)) return;
    std::size_t k = 0;
    for (std::size_t r = 0; r < ntop; ++r)
      if (seen[r]) rows_[k++] = static_cast<int>(r);
    top_ = top;
  }

  const Scratch<int>& rows() const { return rows_; }
  int top() const { return top_; }

 private:
  Scratch<int> rows_;
  int top_ = 0;
};

// Score constants of every used row at one alpha, indexed by idx. The
// scratch is obtained once and refilled at each alpha of a solve; rows that
// no observation uses are never written nor read.
class RowConstants {
 public:
  explicit RowConstants(const RowsUsed& used) noexcept : used_(used) {
    const auto ntop = static_cast<std::size_t>(used.top());
    if (ntop > 0) k_.reset(ntop);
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
