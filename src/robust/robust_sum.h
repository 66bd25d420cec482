// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The robust estimating function of the dispersion,
//
//   f(alpha) = sum_{i=1..n} w_i W_i (s2_i - avec2(r_i)),   r_i = idx(i),
//
// with s_i the score pair of y_i at mean mu(r_i), W_i its Huber-type weight
// (robust/huber.h) under the terms of row r_i, and the sum taken in
// observation order. eqalpha_ (terms from the tables) and meqalpha_ (terms
// supplied) both evaluate it here, so the same row terms give the same f.
//
// Rows shared by several observations are looked up once each into a table
// of row records, which the observation loop then reads. With one row per
// observation (a regression) that table would be written and read back once
// per row for nothing: each row is looked up where its observation is summed.
#pragma once

#include <cstddef>

#include "frame/export.h"
#include "frame/prefetch.h"
#include "frame/scratch.h"
#include "nb/rows.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "robust/huber.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

// A row's correction terms with the score constants of its mean.
struct RobustRow {
  CorrectionTerms terms;
  ScoreConstants k;
};

// Checks the row indices: every idx(i), i = 1..n, within 1..nmu (so nmu >= 1
// whenever n >= 1).
inline bool rows_ok(const int* idx, int n, int nmu) {
  if (n >= 1 && nmu <= 0) return false;
  for (int i = 0; i < n; ++i)
    if (idx[i] < 1 || idx[i] > nmu) return false;
  return true;
}

// The preconditions of the routines that look rows up in the tables: the
// row indices, and (when there are rows to look up) the grid.
inline bool rows_and_grid_ok(const int* idx, int n, int nmu, const Grid& g) {
  return rows_ok(idx, n, nmu) && (nmu < 1 || grid_ok(g));
}

// One observation's term w W (s2 - avec2), its count's sum S given.
inline double robust_term(double y, double S, const CorrectionTerms& t, const ScoreConstants& k,
                          double alpha, double inv_alpha, double w) {
  const ScorePair s = score_pair(y, S, k, alpha, inv_alpha, kScoreTol);
  const RobustWeight h = huber_weight(s, t);
  return h.d2 * (h.weight * w);
}

// The sum over the observations, rows[r - 1] holding row r.
inline double robust_sum(double alpha, const TermCodes& codes, const int* idx,
                         const Scratch<RobustRow>& rows, const double* w) {
  double f = 0.0;
  const int n = codes.n();
  if (n <= 0) return f;
  const double* y = codes.y();
  const double inv_alpha = inverse_dispersion(alpha);
  with_count_sums(codes, alpha, [&](auto sum_of) {
    for (int i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n)
        prefetch_record(&rows[static_cast<std::size_t>(idx[i + kPrefetchAhead] - 1)]);
      const RobustRow& row = rows[static_cast<std::size_t>(idx[i] - 1)];
      f += robust_term(y[i], sum_of(i), row.terms, row.k, alpha, inv_alpha, w[i]);
    }
  });
  return f;
}

// Rows looked up ahead of their observations, when each row has one.
constexpr int kRowBlock = 64;

// The number of row records for nmu rows.
inline std::size_t row_count(int nmu) { return static_cast<std::size_t>(nmu > 0 ? nmu : 0); }

struct RobustEval {
  double f;
  int smax;  // largest location status over the rows
  int stat;  // status of the last row
};

// What an evaluation of eqalpha_ keeps across the dispersions of a solve:
// the term codes of the counts, and, when rows are shared, the scratch for
// the row records (row_count(nmu) of them, refilled at every evaluation).
// ok() is false when that scratch could not be obtained.
class RobustPlan {
 public:
  RobustPlan(const double* y, const int* idx, int n, int nmu) noexcept
      : codes_(y, n), one_row_each_(vestrano::one_row_each(idx, n, nmu)) {
    ok_ = one_row_each_ || rows_.reset(row_count(nmu));
  }

  RobustPlan(const RobustPlan&) = delete;
  RobustPlan& operator=(const RobustPlan&) = delete;

  bool ok() const { return ok_; }
  const TermCodes& codes() const { return codes_; }
  bool one_row_each() const { return one_row_each_; }
  Scratch<RobustRow>& rows() { return rows_; }

 private:
  TermCodes codes_;
  bool one_row_each_;
  bool ok_ = false;
  Scratch<RobustRow> rows_;
};

// eqalpha_'s evaluation but the warning: every row looked up in the tables
// once (rows no observation uses included), and the sum. The caller has
// checked the rows and, when there are rows, the grid.
inline RobustEval eqalpha_eval(double alpha, const double* mu, const int* idx, int nmu,
                               const Grid& g, const double* w, RobustPlan& plan) noexcept {
  // No rows (and so no observations): nothing to look up, and a grid that
  // nothing uses has not been checked, so it is not read at all.
  if (nmu < 1) return {0.0, 0, 0};
  DispersionLookup look(g, alpha);
  RowStatus status;
  auto row_into = [&](int r, RobustRow& row) VESTRANO_INLINE {
    look.row_terms(mu[r], r == nmu - 1, status, row.terms);
    row.k = score_constants(mu[r], alpha);
  };
  const TermCodes& codes = plan.codes();
  if (!plan.one_row_each()) {
    Scratch<RobustRow>& rows = plan.rows();
    for (int r = 0; r < nmu; ++r) row_into(r, rows[static_cast<std::size_t>(r)]);
    return {robust_sum(alpha, codes, idx, rows, w), status.smax, status.last};
  }
  // One row per observation: the rows are looked up block by block as their
  // observations come, and each block is summed while its records are still
  // in the first-level cache. f is the same sum in the same order. (Looking a
  // row up and summing its observation in one step would be shorter to
  // write, but the chain from the logarithm to the weight is long enough to
  // keep the processor from overlapping one observation with the next.)
  const int n = codes.n();
  const double* y = codes.y();
  const double inv_alpha = inverse_dispersion(alpha);
  double f = 0.0;
  with_count_sums(codes, alpha, [&](auto sum_of) {
    RobustRow block[kRowBlock];
    for (int i0 = 0; i0 < n; i0 += kRowBlock) {
      const int len = n - i0 < kRowBlock ? n - i0 : kRowBlock;
      for (int b = 0; b < len; ++b) row_into(idx[i0 + b] - 1, block[b]);
      for (int b = 0; b < len; ++b) {
        const int i = i0 + b;
        f += robust_term(y[i], sum_of(i), block[b].terms, block[b].k, alpha, inv_alpha, w[i]);
      }
    }
  });
  return {f, status.smax, status.last};
}

}  // namespace
}  // namespace vestrano
