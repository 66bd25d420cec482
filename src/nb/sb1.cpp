// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// sb1_(y, n, mu, alpha, sc, ldsc, tol): the score pairs of n counts that share
// one mean and one dispersion.
//
//   y      in   real[n]: the counts (need not be whole numbers)
//   n      in   integer: number of counts; n <= 0 writes nothing
//   mu     in   real: the mean
//   alpha  in   real: the dispersion
//   sc     out  real[ldsc, 2]: sc(i,1) the mean score, sc(i,2) the dispersion
//               score of count i, or 0 when its magnitude is at most tol
//   ldsc   in   integer: leading dimension of sc, at least n
//   tol    in   real: zeroing threshold of the dispersion score
//
// The formulas are those of nb/scores.h. u = alpha mu + 1, log(u)/alpha^2 and
// 1/alpha are formed once per call. A count beyond 2^31 + 1 takes its sum
// from the digamma identity of nb/scores.h; an infinite count has a
// not-a-number dispersion score, stored as 0.
#include <cstddef>

#include "frame/export.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "vestrano.h"

VESTRANO_EXPORT void sb1_(const double* y, const int* n, const double* mu, const double* alpha,
                          double* sc, const int* ldsc, const double* tol) {
  using namespace vestrano;
  const int nn = *n;
  if (nn <= 0) return;
  const double a = *alpha;
  const ScoreConstants k = score_constants(*mu, a);
  const double inv_alpha = inverse_dispersion(a);
  const double t = *tol;
  double* sc1 = sc;
  double* sc2 = sc + static_cast<std::ptrdiff_t>(*ldsc);
  if (nn == 1) {
    const ScorePair s = score_pair(y[0], plain_sum(y[0], a), k, a, inv_alpha, t);
    sc1[0] = s.s1;
    sc2[0] = s.s2;
    return;
  }
  const TermCodes codes(y, nn);
  with_count_sums(codes, a, [&](auto sum_of) {
    for (int i = 0; i < nn; ++i) {
      const ScorePair s = score_pair(y[i], sum_of(i), k, a, inv_alpha, t);
      sc1[i] = s.s1;
      sc2[i] = s.s2;
    }
  });
}
