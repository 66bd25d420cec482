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

#include "frame/prefetch.h"
#include "nb/rows.h"
#include "nb/scores.h"
#include "nb/sums.h"

namespace vestrano {
namespace {

inline double ml_sum(double alpha, const TermCodes& codes, const double* mu, const int* idx,
                     RowConstants& rows) {
  double f = 0.0;
  const int n = codes.n();
  if (n <= 0) return f;
  const double* y = codes.y();
  const double inv_alpha = inverse_dispersion(alpha);
  if (rows.ok()) rows.fill(mu, alpha);
  with_count_sums(codes, alpha, [&](auto sum_of) {
    if (rows.ok()) {
      for (int i = 0; i < n; ++i) {
        if (i + kPrefetchAhead < n) prefetch(&rows[idx[i + kPrefetchAhead]]);
        f += dispersion_score(y[i], sum_of(i), rows[idx[i]], inv_alpha, kScoreTol);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const ScoreConstants k = score_constants(mu[idx[i] - 1], alpha);
        f += dispersion_score(y[i], sum_of(i), k, inv_alpha, kScoreTol);
      }
    }
  });
  return f;
}

}  // namespace
}  // namespace vestrano
