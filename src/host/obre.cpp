// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The correction terms of the standardized optimal bias-robust estimator
// with Huber-type weights (Hampel, Ronchetti, Rousseeuw and Stahel, 1986,
// Robust Statistics, sec. 4.3), or with Tukey's biweight, at the nodes of
// one column of means.
//
// At a node (mu, alpha), p(y) the negative binomial probabilities and s(y)
// the score pair, the bound c, the upper triangular A and the centre a solve
//
//   W = min(1, c / |z|)  or  (1 - |z|^2/c^2)^2 on |z| < c,  z = A (s - a),
//   sum p W (s - a) = 0,  A M A' = I,
//   M = sum p W^2 (s - a)(s - a)'                      (so A'A = M^-1)
//
// (host/weight.h).
//
// Method. The scores are first standardized at maximum likelihood,
// t = L s with L'L = I^-1 (I the Fisher information, L upper triangular),
// and the unknowns are b = L a and the upper triangular B = A L^-1: at a
// large bound they are b = 0, B = I, and they stay of order one elsewhere.
// In those units the five equations
//
//   F(b, B) = ( sum p W z,  sum p W^2 z z' - I ),  z = B (t - b),
//
// are solved by Newton's method with the exact Jacobian (the Huber W is
// piecewise smooth: a point's clipping changes the derivative, never the
// value; the biweight is smooth, d(W z) = W dz + 2 (dW/d|z|^2) z z' dz) and
// a backtracking line search on |F|^2; a solve starts from the solution at a
// nearby bound, and when that fails the bound is approached from the
// maximum-likelihood end in steps that halve on failure. For the Huber
// weight that end is the largest |t|, above which b = 0, B = I solve the
// equations; no finite bound gives every biweight weight 1, and its path
// starts from the solution at 8 max |t| (weights at least 0.97 there, the
// maximum-likelihood values a close start).
//
// Efficiency. The one-sample estimator of theta = (mu, alpha) defined by
// psi = W z, the terms following theta, has E psi = 0 at every theta, so
// -E dpsi/dtheta = E psi s' = Mt L^-T with Mt = sum p W z t'. Its asymptotic
// covariance is L' V L, V = Mt^-1 Q Mt^-T, Q = sum p W^2 z z' (= I), against
// L'L = I^-1 for maximum likelihood: with L = [l1 l2; 0 l3] the efficiencies
// of the mean and of the dispersion, both estimated, are
//
//   eff_mu = 1/V11,  eff_alpha = (l2^2 + l3^2) / ([l2 l3] V [l2 l3]'),
//
// and the bound is chosen for eff_mu.
//
// Where the equations have no solution. For any psi with E psi = 0,
// E psi psi' = I and |psi| <= c, the count k of largest probability pk has
// |psi(k)| <= c (1 - pk)/pk from the first condition, and the second gives
// 2 = E |psi|^2 <= c^2 (1 - pk)/pk, that is c^2 >= 2 pk/(1 - pk) (and
// c^2 >= 2 always). At small means the zero count carries nearly all the
// mass: mean 0.5 and dispersion 1 need c >= 2, mean 0.05 c >= 6.3, mean
// 0.005 c >= 20; the Huber form of psi raises the true threshold further
// (about 2.85 at mean 0.5 and dispersion 1). The biweight has
// |psi| = c x (1 - x^2)^2, x = |z|/c, at most c 16/(25 sqrt 5) (at
// x^2 = 1/5): the same argument with that bound on |psi| raises both limits
// by 25 sqrt(5)/16 = 3.49 (c >= 4.94 always). The failures of the fixed point
// at small bounds are the mathematics, not the iteration: below a threshold
// c_min no (a, A) exists. The efficiency eff_mu(c)
// may still exceed a low target at c_min; the node then takes the smallest
// bound with a solution, found by bisection to a relative width floor_tol,
// and is marked as at the floor. Otherwise the bound solves eff_mu(c) = target
// by regula falsi (Illinois) to a relative width of 1e-10.
//
// Support: counts Y0..Y, Y0 and Y the eps and 1 - eps quantiles (the Poisson
// ones at alpha = 0), probabilities renormalised; up to max_support counts
// each count is a point of its own, beyond that the tail from max_support/2
// counts on is binned between geometrically spaced knots keeping each
// group's mass and mean. The scores of the counts are formed once per node
// (host/accurate_score.h). A node with more than kSearchPoints points has
// its bound searched for over its support binned to kSearchPoints points;
// its terms are then solved over its own support from the binned solution,
// the bound by Newton's steps on eff_mu(c) = target, the slope dMt/dc from
// the implicit function theorem (a few passes over the support), and where
// that fails the whole search runs over its own support.
//
// Statuses per node: 0 solved, 1 at the floor, 2 no solution at the given
// bound, 3 the information is singular, 4 the support could not be formed,
// 5 the efficiency jumps over the target (the bound above the jump is kept).
#include "host/obre.h"

#include <Rinternals.h>

#include <cmath>

#include "frame/export.h"
#include "host/obre_solver.h"

namespace vestrano {

SEXP obre_column_call(SEXP mu, SEXP alpha, SEXP bound, SEXP control) {
  if (TYPEOF(mu) != REALSXP || XLENGTH(mu) != 1) Rf_error("'mu' must be one double");
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) < 1 || XLENGTH(alpha) > 1000000) {
    Rf_error("'alpha' must be a double vector of 1 to 1e6 nodes");
  }
  const int na = static_cast<int>(XLENGTH(alpha));
  if (TYPEOF(bound) != REALSXP || (XLENGTH(bound) != 1 && XLENGTH(bound) != na)) {
    Rf_error("'bound' must be a double of length 1 or length(alpha)");
  }
  if (TYPEOF(control) != REALSXP || XLENGTH(control) != 7) {
    Rf_error("'control' must be 7 doubles");
  }
  const double m0 = REAL(mu)[0];
  const double* al = REAL(alpha);
  const int nbound = static_cast<int>(XLENGTH(bound));
  const char* problem = column_problem(m0, al, na, REAL(bound), nbound, REAL(control));
  if (problem != nullptr) Rf_error("%s", problem);
  const bool target = nbound == 1 && ISNAN(REAL(bound)[0]);
  const Control ctl = make_control(REAL(control), target);

  const char* names[] = {"c",   "tm11",      "tm12",   "tm22", "tv1",     "tv2",
                         "eff", "eff_alpha", "status", "iter", "support", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int k = 0; k < 8; ++k) SET_VECTOR_ELT(out, k, Rf_allocVector(REALSXP, na));
  for (int k = 8; k < 11; ++k) SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, na));
  Column col = {m0,
                al,
                na,
                target ? nullptr : REAL(bound),
                nbound,
                REAL(VECTOR_ELT(out, 0)),
                REAL(VECTOR_ELT(out, 1)),
                REAL(VECTOR_ELT(out, 2)),
                REAL(VECTOR_ELT(out, 3)),
                REAL(VECTOR_ELT(out, 4)),
                REAL(VECTOR_ELT(out, 5)),
                REAL(VECTOR_ELT(out, 6)),
                REAL(VECTOR_ELT(out, 7)),
                INTEGER(VECTOR_ELT(out, 8)),
                INTEGER(VECTOR_ELT(out, 9)),
                INTEGER(VECTOR_ELT(out, 10))};
  const int rc = build_column(col, ctl);
  UNPROTECT(1);
  if (rc == kNoMemory) Rf_error("could not obtain scratch memory for the support");
  if (rc == kInterrupted) raise_interrupt();
  return out;
}

}  // namespace vestrano
