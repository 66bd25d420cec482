// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Host helpers behind nb_scores() and the dispersion solvers' first pass,
// registered for .Call only (never exported, used by no routine).
//
//   vestrano_scores(y, mu, alpha, tol): the n x 2 matrix of score pairs of the
//     counts y, each with its own mean (mu of length n) or one mean for all
//     (length 1), at one dispersion alpha; a dispersion score of magnitude at
//     most tol is 0.
//   vestrano_dispersion_sum(y, mu, alpha): the sum of the dispersion scores,
//     accumulated in observation order with the library's zeroing threshold
//     (the maximum-likelihood dispersion equation at alpha), and the sum of
//     their squares (the observed information about alpha, by the outer
//     product of the scores).
//   vestrano_count_summary(y, mu, w): in one pass, the number of counts that
//     are not whole numbers, sum w y, sum w, and the two sums of the moment
//     estimate of alpha, sum w ((y - mu)^2 - y) and sum w mu^2 (mu and w of
//     length 1 or n).
//
// The loops themselves are in host/scores_core.h. R coerces the types; the
// lengths are checked here before anything is allocated, and an interrupt
// is raised again (as R's own) only after the loop has released its scratch.
#include "host/scores.h"

#include <Rinternals.h>

#include <climits>

#include "frame/export.h"
#include "host/scores_core.h"

namespace {

using vestrano::ScorePair;

// Length checks shared by both helpers; returns n.
int checked_length(SEXP y, SEXP mu, SEXP alpha) {
  if (TYPEOF(y) != REALSXP || TYPEOF(mu) != REALSXP || TYPEOF(alpha) != REALSXP) {
    Rf_error("'y', 'mu' and 'alpha' must be double vectors");
  }
  const R_xlen_t n = XLENGTH(y);
  if (n > INT_MAX) Rf_error("'y' has more counts than the scores take");
  if (XLENGTH(alpha) != 1) Rf_error("'alpha' must have length 1");
  if (n > 0 && XLENGTH(mu) != 1 && XLENGTH(mu) != n) Rf_error("'mu' must have length 1 or n");
  return static_cast<int>(n);
}

bool fill_scores(SEXP y, SEXP mu, double alpha, double tol, SEXP sc) {
  const int n = static_cast<int>(XLENGTH(y));
  double* s1 = REAL(sc);
  double* s2 = s1 + n;
  return vestrano::score_loop(REAL(y), n, REAL(mu), XLENGTH(mu) == 1, alpha, tol,
                              vestrano::user_interrupted, nullptr, [&](int i, const ScorePair& p) {
                                s1[i] = p.s1;
                                s2[i] = p.s2;
                              });
}

bool add_dispersion_scores(SEXP y, SEXP mu, double alpha, double* f, double* f2) {
  const int n = static_cast<int>(XLENGTH(y));
  double sum = 0.0;
  double squares = 0.0;
  const bool done =
      vestrano::score_loop(REAL(y), n, REAL(mu), XLENGTH(mu) == 1, alpha, vestrano::kScoreTol,
                           vestrano::user_interrupted, nullptr, [&](int, const ScorePair& p) {
                             sum += p.s2;
                             squares += p.s2 * p.s2;
                           });
  *f = sum;
  *f2 = squares;
  return done;
}

}  // namespace

SEXP vestrano_count_summary(SEXP y, SEXP mu, SEXP w) {
  if (TYPEOF(y) != REALSXP || TYPEOF(mu) != REALSXP || TYPEOF(w) != REALSXP) {
    Rf_error("'y', 'mu' and 'w' must be double vectors");
  }
  const R_xlen_t n = XLENGTH(y);
  if (n > 0 && ((XLENGTH(mu) != 1 && XLENGTH(mu) != n) || (XLENGTH(w) != 1 && XLENGTH(w) != n))) {
    Rf_error("'mu' and 'w' must have length 1 or n");
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
  vestrano::count_summary(REAL(y), n, REAL(mu), XLENGTH(mu) == 1, REAL(w), XLENGTH(w) == 1,
                          REAL(out));
  UNPROTECT(1);
  return out;
}

SEXP vestrano_scores(SEXP y, SEXP mu, SEXP alpha, SEXP tol) {
  const int n = checked_length(y, mu, alpha);
  if (TYPEOF(tol) != REALSXP || XLENGTH(tol) != 1) Rf_error("'tol' must be one double");
  SEXP sc = PROTECT(Rf_allocMatrix(REALSXP, n, 2));
  if (n > 0 && !fill_scores(y, mu, REAL(alpha)[0], REAL(tol)[0], sc)) {
    UNPROTECT(1);
    vestrano::raise_interrupt();
  }
  UNPROTECT(1);
  return sc;
}

SEXP vestrano_dispersion_sum(SEXP y, SEXP mu, SEXP alpha) {
  const int n = checked_length(y, mu, alpha);
  double f = 0.0;
  double f2 = 0.0;
  if (n > 0 && !add_dispersion_scores(y, mu, REAL(alpha)[0], &f, &f2)) vestrano::raise_interrupt();
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = f;
  REAL(out)[1] = f2;
  UNPROTECT(1);
  return out;
}
