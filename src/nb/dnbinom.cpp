// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// By-reference access to R's negative binomial mass and quantile functions in
// the size/prob parametrisation (size = 1/alpha, prob = 1/(1 + alpha mu) in the
// library's model; the wrappers convert nothing).
//
// ddnbinom_(x, size, prob, logd, d)        d = dnbinom(x, size, prob, logd)
// dqnbinom_(p, size, prob, lower, logp, q) q = qnbinom(p, size, prob, lower, logp)
//   truncated toward zero to an int; a quantile that is infinite, not a number
//   or outside the int range gives INT_MIN.
//
// Exported for native callers; not registered with R.
#include <Rmath.h>

#include <climits>
#include <cmath>

#include "frame/export.h"
#include "vestrano.h"

VESTRANO_EXPORT void ddnbinom_(const double* x, const double* size, const double* prob,
                               const int* logd, double* d) {
  *d = Rf_dnbinom(*x, *size, *prob, *logd);
}

VESTRANO_EXPORT void dqnbinom_(const double* p, const double* size, const double* prob,
                               const int* lower, const int* logp, int* q) {
  const double v = Rf_qnbinom(*p, *size, *prob, *lower, *logp);
  // The range is checked on the truncated value, before any conversion:
  // (INT_MIN - 1, INT_MAX + 1) exclusive truncates into the int range.
  const double t = std::trunc(v);
  if (t >= static_cast<double>(INT_MIN) && t <= static_cast<double>(INT_MAX)) {
    *q = static_cast<int>(t);
  } else {
    *q = INT_MIN;
  }
}
