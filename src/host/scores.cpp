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
// Each score is the library's score of one count (nb/scores.h) with its sum
// from the running sums of nb/sums.h, which depend on alpha alone: one pass
// up to the largest count serves every mean, and the doubles are those that
// sb1 gives for the same count, mean and dispersion. The constants of a
// score are formed per count when the means differ, once when they do not.
//
// R coerces the types; the lengths are checked here before anything is
// allocated. The loop checks for an interrupt every few thousand counts
// without a long jump across its frames.
#include "host/scores.h"

#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>

#include "frame/export.h"
#include "nb/scores.h"
#include "nb/sums.h"

namespace {

using vestrano::ScoreConstants;
using vestrano::ScorePair;

constexpr int kInterruptEvery = 1 << 16;

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// False when the user interrupted.
bool no_interrupt() { return R_ToplevelExec(check_interrupt, nullptr) != FALSE; }

// Calls out(i, pair) for every count in order; false when interrupted.
template <class Out>
bool score_loop(const double* y, int n, const double* mu, bool one_mean, double alpha, double tol,
                Out out) {
  using namespace vestrano;
  const double k2 = inverse_dispersion(alpha);
  const ScoreConstants common = score_constants(mu[0], alpha);
  const TermCodes terms(y, n);
  const CountSums sums(terms, alpha);
  const bool table = sums.ok();
  for (int i = 0; i < n; ++i) {
    if ((i + 1) % kInterruptEvery == 0 && !no_interrupt()) return false;
    const ScoreConstants k = one_mean ? common : score_constants(mu[i], alpha);
    const double S = table ? sums(terms.code(i)) : plain_sum(y[i], alpha);
    out(i, score_pair(y[i], S, k, alpha, k2, tol));
  }
  return true;
}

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
  return score_loop(REAL(y), n, REAL(mu), XLENGTH(mu) == 1, alpha, tol,
                    [&](int i, const ScorePair& p) {
                      s1[i] = p.s1;
                      s2[i] = p.s2;
                    });
}

bool add_dispersion_scores(SEXP y, SEXP mu, double alpha, double* f, double* f2) {
  const int n = static_cast<int>(XLENGTH(y));
  double sum = 0.0;
  double squares = 0.0;
  const bool done = score_loop(REAL(y), n, REAL(mu), XLENGTH(mu) == 1, alpha, vestrano::kScoreTol,
                               [&](int, const ScorePair& p) {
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
  const double* py = REAL(y);
  const double* pm = REAL(mu);
  const double* pw = REAL(w);
  const bool one_mu = XLENGTH(mu) == 1;
  const bool one_w = XLENGTH(w) == 1;
  double nonint = 0.0, swy = 0.0, sw = 0.0, num = 0.0, den = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double yi = py[i];
    const double mi = one_mu ? pm[0] : pm[i];
    const double wi = one_w ? pw[0] : pw[i];
    if (yi != std::trunc(yi)) nonint += 1.0;
    const double d = yi - mi;
    swy += wi * yi;
    sw += wi;
    num += wi * (d * d - yi);
    den += wi * (mi * mi);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
  double* po = REAL(out);
  po[0] = nonint;
  po[1] = swy;
  po[2] = sw;
  po[3] = num;
  po[4] = den;
  UNPROTECT(1);
  return out;
}

SEXP vestrano_scores(SEXP y, SEXP mu, SEXP alpha, SEXP tol) {
  const int n = checked_length(y, mu, alpha);
  if (TYPEOF(tol) != REALSXP || XLENGTH(tol) != 1) Rf_error("'tol' must be one double");
  SEXP sc = PROTECT(Rf_allocMatrix(REALSXP, n, 2));
  if (n > 0 && !fill_scores(y, mu, REAL(alpha)[0], REAL(tol)[0], sc)) {
    UNPROTECT(1);
    Rf_error("interrupted");
  }
  UNPROTECT(1);
  return sc;
}

SEXP vestrano_dispersion_sum(SEXP y, SEXP mu, SEXP alpha) {
  const int n = checked_length(y, mu, alpha);
  double f = 0.0;
  double f2 = 0.0;
  if (n > 0 && !add_dispersion_scores(y, mu, REAL(alpha)[0], &f, &f2)) Rf_error("interrupted");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = f;
  REAL(out)[1] = f2;
  UNPROTECT(1);
  return out;
}
