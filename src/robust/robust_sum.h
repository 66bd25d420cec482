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
#pragma once

#include <cstddef>

#include "frame/scratch.h"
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

// Phase 2: the sum over the observations, rows[r - 1] holding row r.
inline double robust_sum(double alpha, const TermCounts& terms, const int* idx,
                         const Scratch<RobustRow>& rows, const double* w) {
  double f = 0.0;
  const int n = terms.n();
  if (n <= 0) return f;
  const double* y = terms.y();
  const double k2 = inverse_dispersion(alpha);
  const CountSums sums(terms, alpha);
  auto sum_up = [&](auto sum_of) {
    for (int i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n)
        prefetch_record(&rows[static_cast<std::size_t>(idx[i + kPrefetchAhead] - 1)]);
      const RobustRow& row = rows[static_cast<std::size_t>(idx[i] - 1)];
      const ScorePair s = score_pair(y[i], sum_of(i), row.k, alpha, k2, kScoreTol);
      const Centred h = huber_weight(s, row.terms);
      const double t = h.weight * w[i];
      f += h.d2 * t;
    }
  };
  if (sums.ok()) {
    sum_up([&](int i) { return sums(terms.code(i)); });
  } else {
    sum_up([&](int i) { return plain_sum(y[i], alpha); });
  }
  return f;
}

// The number of row records for nmu rows.
inline std::size_t row_count(int nmu) { return static_cast<std::size_t>(nmu > 0 ? nmu : 0); }

struct RobustEval {
  double f;
  int smax;  // largest location status over the rows
  int stat;  // status of the last row
};

// eqalpha_'s three phases but the warning: the rows looked up in the tables
// (one lookup per row, rows no observation uses included), then the sum.
// The caller has checked the rows and the grid, and gives the scratch for
// the row records (row_count(nmu) of them, refilled at every evaluation).
inline RobustEval eqalpha_eval(double alpha, const TermCounts& terms, const double* mu,
                               const int* idx, int nmu, const Grid& g, const double* w,
                               Scratch<RobustRow>& rows) noexcept {
  RobustEval out{0.0, 0, 0};
  for (int r = 0; r < nmu; ++r) {
    const double pt[2] = {mu[r], alpha};
    const PointTerms p = lookup_terms(g, pt);
    rows[static_cast<std::size_t>(r)] = {p.terms, score_constants(mu[r], alpha)};
    if (p.stat > out.smax) out.smax = p.stat;
    out.stat = p.stat;
  }
  out.f = robust_sum(alpha, terms, idx, rows, w);
  return out;
}

}  // namespace
}  // namespace vestrano
