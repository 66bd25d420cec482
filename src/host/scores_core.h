// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The loops behind the .Call helpers of host/scores.cpp, over plain arrays
// (no R objects), so that they can be driven on their own.
//
// score_loop: the score pair of every count y[i], with its own mean mu[i] or
// the one mean mu[0], at one dispersion, handed to out(i, pair) in
// observation order. Each pair is the host's score of one count
// (host/accurate_score.h): where the library's arithmetic is accurate, the
// doubles that sb1 gives for the same count, mean and dispersion (its sum
// from the count sums of nb/sums.h, which depend on alpha alone: one pass up
// to the largest count of at most kLibraryTerms terms serves every mean);
// elsewhere (small alpha or alpha mu, large counts or means) the accurate
// forms. The constants of a score are formed per count when the means
// differ, once when they do not.
//
// count_summary: in one pass, the number of counts that are not whole
// numbers, sum w y, sum w, and the two sums of the moment estimate of alpha,
// sum w ((y - mu)^2 - y) and sum w mu^2 (mu and w of length 1 or n).
#pragma once

#include <cmath>
#include <cstddef>

#include "host/accurate_score.h"
#include "host/interrupt.h"
#include "nb/scores.h"
#include "nb/sums.h"

namespace vestrano {
namespace {

// False when interrupted(ctx) said to stop (asked every kInterruptEvery
// counts; a null callback is never asked).
template <class Out>
bool score_loop(const double* y, int n, const double* mu, bool one_mean, double alpha, double tol,
                bool (*interrupted)(void*), void* ctx, Out out) {
  const double k2 = inverse_dispersion(alpha);
  const ScoreConstants common = score_constants(mu[0], alpha);
  const DispersionConstants dc = dispersion_constants(alpha);
  const TermCodes codes(y, n, kLibraryTerms);
  bool done = true;
  with_count_sums(codes, alpha, [&](auto sum_of) {
    for (int i = 0; i < n; ++i) {
      if (interrupted != nullptr && (i + 1) % kInterruptEvery == 0 && interrupted(ctx)) {
        done = false;
        return;
      }
      const double yi = y[i];
      const double mi = one_mean ? mu[0] : mu[i];
      switch (score_form(yi, mi, alpha)) {
        case ScoreForm::kLibrary: {
          const ScoreConstants k = one_mean ? common : score_constants(mi, alpha);
          out(i, score_pair(yi, sum_of(i), k, alpha, k2, tol));
          break;
        }
        case ScoreForm::kSmallCount:
          out(i, small_count_score(yi, sum_of(i), 0.0, mi, alpha, tol).s);
          break;
        default:
          out(i, large_count_score(yi, mi, dc, tol).s);
      }
    }
  });
  return done;
}

inline void count_summary(const double* y, std::ptrdiff_t n, const double* mu, bool one_mu,
                          const double* w, bool one_w, double summary[5]) {
  double nonint = 0.0, swy = 0.0, sw = 0.0, num = 0.0, den = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double yi = y[i];
    const double mi = one_mu ? mu[0] : mu[i];
    const double wi = one_w ? w[0] : w[i];
    if (yi != std::trunc(yi)) nonint += 1.0;
    const double d = yi - mi;
    swy += wi * yi;
    sw += wi;
    num += wi * (d * d - yi);
    den += wi * (mi * mi);
  }
  summary[0] = nonint;
  summary[1] = swy;
  summary[2] = sw;
  summary[3] = num;
  summary[4] = den;
}

}  // namespace
}  // namespace vestrano
