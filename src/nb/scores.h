// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The score pair of one count in the negative binomial model with mean mu and
// dispersion alpha (variance mu + alpha mu^2). With u = 1 + alpha mu,
//
//   s1 = y/mu - (alpha y + 1)/u
//   s2 = S(m) + log(u)/alpha^2 - (y + 1/alpha) mu / u,
//   S(m) = sum_{j=1..m} j/(alpha j + 1),  m = trunc(y - 1),
//
// the derivatives of log f(y; mu, alpha) in mu and in alpha; the sum S stands
// for the difference of log-gamma terms lgamma(y + 1/alpha) - lgamma(1/alpha)
// differentiated in alpha, so a whole count gives the exact derivative.
//
// This is the one definition of the score of a count: every routine of the
// library computes its scores through score_pair(). What may differ between
// callers is only how S(m) is obtained (one loop per count, or the running sums
// of CountSums in nb/sums.h, which give the same doubles).
#pragma once

#include <R_ext/Arith.h>
#include <Rmath.h>

#include <cmath>

namespace vestrano {
namespace {

// Zeroing threshold of the dispersion score used by every internal score
// evaluation: the decimal literal, not DBL_EPSILON^2 (which differs from it in
// the seventh digit).
constexpr double kScoreTol = 4.930381e-32;

// The bound of the sum is a signed 32-bit integer: counts with y - 1 below
// 2^31 are summed term by term.
constexpr double kTermsLimit = 2147483648.0;

// Marks a count whose sum is not a loop over an int number of terms: more
// terms than an int holds (the closed form below), or an infinite count.
constexpr int kNotLoop = -1;

// The number of terms trunc(y - 1) of the sum of count y: 0 when y < 2 or y
// is not a number, kNotLoop when it does not fit an int. The range is checked
// before the conversion: for t in [1, 2^31) it truncates toward zero and
// cannot overflow.
inline int term_count(double y) {
  if (!(y >= 2.0)) return 0;
  const double t = y - 1.0;
  return t < kTermsLimit ? static_cast<int>(t) : kNotLoop;
}

// One term j/(alpha j + 1) of the sum.
inline double sum_term(int j, double alpha) {
  const double dj = static_cast<double>(j);
  return dj / (alpha * dj + 1.0);
}

// S(m), accumulated in increasing j from 0.
inline double loop_sum(int m, double alpha) {
  double s = 0.0;
  for (int j = 0; j < m;) {  // j stops at m: no overflow when m is INT_MAX
    ++j;
    s += sum_term(j, alpha);
  }
  return s;
}

// S(m) for m beyond the int range, from the identity
//   sum_{j=1..m} j/(alpha j + 1) = m/alpha - (psi(m + 1 + 1/alpha) - psi(1 + 1/alpha))/alpha^2,
// with psi R's digamma. Summing term by term would take billions of steps.
inline double closed_form_sum(double m, double alpha) {
  const double k2 = 1.0 / alpha;
  return m / alpha - (Rf_digamma(m + 1.0 + k2) - Rf_digamma(1.0 + k2)) / (alpha * alpha);
}

// S for the count y, one loop per count; an infinite count has no sum.
inline double plain_sum(double y, double alpha) {
  const int m = term_count(y);
  if (m != kNotLoop) return loop_sum(m, alpha);
  const double t = y - 1.0;
  return std::isfinite(t) ? closed_form_sum(std::trunc(t), alpha) : R_NaN;
}

// The quantities of a score that depend only on the mean and the dispersion.
struct ScoreConstants {
  double mu;
  double u;   // alpha mu + 1
  double k1;  // log(u) * (1/(alpha alpha)): the reciprocal first, then the product
};

inline ScoreConstants score_constants(double mu, double alpha) {
  const double u = alpha * mu + 1.0;
  const double k1 = std::log(u) * (1.0 / (alpha * alpha));
  return {mu, u, k1};
}

// 1/alpha, the one constant that depends on the dispersion alone.
inline double inverse_dispersion(double alpha) { return 1.0 / alpha; }

struct ScorePair {
  double s1;  // mean score
  double s2;  // dispersion score
};

// The mean score of count y.
inline double mean_score(double y, const ScoreConstants& k, double alpha) {
  return y / k.mu - (alpha * y + 1.0) / k.u;
}

// The dispersion score of count y given its sum S, zeroed when its magnitude
// does not exceed tol (a not-a-number fails the test and is zeroed too). The
// grouping is fixed: S and k1 are added first, (y + k2) is multiplied by mu
// before the division by u.
inline double dispersion_score(double y, double S, const ScoreConstants& k, double k2, double tol) {
  const double s2 = (S + k.k1) - ((y + k2) * k.mu) / k.u;
  return std::fabs(s2) > tol ? s2 : 0.0;
}

inline ScorePair score_pair(double y, double S, const ScoreConstants& k, double alpha, double k2,
                            double tol) {
  return {mean_score(y, k, alpha), dispersion_score(y, S, k, k2, tol)};
}

}  // namespace
}  // namespace vestrano
