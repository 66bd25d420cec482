// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The maximum-likelihood dispersion sum
//
//   E(alpha) = sum_{i=1..n} s2(y_i; mu(idx_i), alpha),
//
// each dispersion score zeroed at magnitude kScoreTol and the sum accumulated in
// observation order. eqalfaml_ evaluates it once; rgfleqml_ evaluates it at
// every trial dispersion. This is the only code that forms it.
#pragma once

#include "nb/rows.h"
#include "nb/scores.h"
#include "nb/sums.h"

namespace vestrano {
namespace {

inline double ml_sum(double alpha, const TermCounts& terms, const double* mu, const int* idx,
                     RowConstants& rows) {
  double f = 0.0;
  const int n = terms.n();
  if (n <= 0) return f;
  const double* y = terms.y();
  const double k2 = inverse_dispersion(alpha);
  const CountSums sums(terms, alpha);
  if (rows.ok()) rows.fill(mu, alpha);
  if (sums.ok() && rows.ok()) {
    for (int i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n) prefetch(&rows[idx[i + kPrefetchAhead]]);
      f += dispersion_score(y[i], sums(terms.code(i)), rows[idx[i]], k2, kScoreTol);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const ScoreConstants k = score_constants(mu[idx[i] - 1], alpha);
      f += dispersion_score(y[i], plain_sum(y[i], alpha), k, k2, kScoreTol);
    }
  }
  return f;
}

}  // namespace
}  // namespace vestrano
