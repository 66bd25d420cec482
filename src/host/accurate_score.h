// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The score pair of one count and its slopes in (mu, alpha), accurate for
// every dispersion alpha >= 0, for the host helpers (the scores behind
// nb_scores() and the solvers' first pass, the fitting pass, the node solver
// of the correction terms). The registered routines keep the library's own
// score (nb/scores.h) and its arithmetic.
//
// Why another form. The library's dispersion score
//
//   s2 = S(m) + log(u)/alpha^2 - (y + 1/alpha) mu/u,   u = 1 + alpha mu,
//
// adds terms of size mu/alpha that cancel to a result of size mu when alpha mu
// is small (alpha = 1e-8: eight digits lost, and at alpha = 0 it is not a
// number), and its running sum S of m = trunc(y - 1) terms gathers the
// rounding of every term (at y = 1e9 and alpha = 0.5 the score has the wrong
// sign). The same holds for the slopes, whose terms are of size 1/alpha^3.
//
// The form used here. With k = 1/alpha, N the number of terms plus one
// (N = trunc(y) for y >= 1, 0 below; N = y for a whole count),
// r(z) = psi(z) - log(z) and the digamma identity
// S(m) = N/alpha - (psi(k + N) - psi(k))/alpha^2,
//
//   s2 = A + B + C,
//   A  = phi(t) (delta/u)^2,         delta = N - mu,  t = alpha delta/u,
//   B  = k^2 (r(k) - r(k + N)),
//   C  = -(y - N) mu/u               (0 for a whole count),
//
// phi(t) = (t - log(1 + t))/t^2 (phi(0) = 1/2). A >= 0 and B <= 0 are each
// formed without cancellation:
//
// - phi from R's log1pmx(t) = log(1 + t) - t, or its Taylor series
//   sum_n (-t)^n/(n + 2) for |t| < kPhiSeries;
// - B, for k >= kSeriesInverse (alpha <= 1/16, alpha = 0 included), from the
//   asymptotic series r(z) = sum_p c_p z^-p (c_1 = -1/2, c_p = -B_p/p for even
//   p, B_p the Bernoulli numbers), which turns into a series in alpha with
//   w = 1 + alpha N, v = 1/w, 1 - w^-p = alpha N v (1 + v + ... + v^(p-1)):
//
//     B = -N v/2 + sum_{p = 2, 4, ..., 16} c_p alpha^(p-2) (1 - w^-p);
//
//   truncated after p = 16 the error at k = 16 is below 1e-19 of B; for
//   k < 16, B from R's digamma (and r(z) from the series where z >= 16).
//
// At alpha = 0 this is the limit s2 = (delta^2 - N)/2 + C, that is
// ((y - mu)^2 - y)/2 for a whole count, and every slope is the derivative
// at 0 from the right. The mean score is written as s1 = (y - mu)/(mu u),
// which has no cancellation when y is close to mu.
//
// Slopes, in the same pieces (they are exact derivatives of the formulas):
//
//   ds1/dmu    = -1/(mu u) - (y - mu)(1 + 2 alpha mu)/(mu u)^2
//   ds2/dmu    = ds1/dalpha = (mu - y)/u^2
//   ds2/dalpha = dA + dB + dC,
//   dA = phi'(t) (delta/u)^3/u - 2 phi(t) (delta/u)^2 mu/u,
//   dB = N^2 v^2/2 + 2 c_2 N v^3
//        + sum_{p >= 4} c_p ((p - 2) alpha^(p-3) (1 - w^-p) + p N alpha^(p-2) v^(p+1))
//        (k >= 16), or -2 k^3 (r(k) - r(k + N)) - k^4 (r'(k) - r'(k + N)),
//        r'(z) = psi'(z) - 1/z, for k < 16,
//   dC = (y - N) (mu/u)^2.
//
// The curvature T(m) = sum_{j=1..m} j^2/(alpha j + 1)^2 = -dS/dalpha, which
// the fitting pass uses with the library's score, has the same pieces:
// S = N^2 phi(alpha N) + B, so T = -(N^3 phi'(alpha N) + dB), finite and
// accurate at alpha = 0 (m(m + 1)(2m + 1)/6) and at tiny alpha.
//
// Three forms (score_form()). The library's own doubles wherever its
// arithmetic is good to about 5e-13 of the score's scale (alpha >= 1e-2,
// alpha (alpha mu)^2 >= 1/2000, mu u <= 1e6, at most kLibraryTerms = 64
// terms), so that the host helpers agree bit for bit with the routines on
// ordinary data. For other counts of at most 64 terms, the small-count form:
// the library's running sums S and T with the 1/alpha terms replaced by A at
// N = 0 (log(u)/alpha^2 - mu/(alpha u) = phi(-alpha mu/u) (mu/u)^2). Beyond
// 64 terms, A + B + C, whose cost does not grow with the count. Measured
// against 113-bit references over alpha 1e-6..100, mu 1e-3..1e5 and counts
// 0..2e4 (and the digamma form at counts 1e5..1e9): at most 5e-13 of the
// scale where the library's form is kept, 4e-14 elsewhere. Input that is not
// a count, a mean or a dispersion (negative, infinite, not a number,
// alpha > 1e100) takes the library's form and its defined behaviour when its
// sum is short, the large-count form (not-a-number or infinite results, no
// loop over the terms) otherwise.
#pragma once

#include <Rmath.h>

#include <cmath>

#include "nb/scores.h"

namespace vestrano {
namespace {

// ---- where each form is used -----------------------------------------------

// Running sums S and T are used up to this many terms; beyond, the digamma
// form (their rounding grows about as m^1.5 eps relative to the scale of the
// score: 64 terms, about 1e-13).
constexpr int kLibraryTerms = 64;

// The library's own arithmetic is kept where its 1/alpha terms cancel by
// little: its dispersion slope loses about 1/(alpha (alpha mu)^2) ulps, its
// score 1/(alpha (alpha mu)) ulps; and where mu u is small enough for its mean
// score y/mu - (alpha y + 1)/u, whose terms are about 1 when y is close to mu,
// to be good to 1e-13 of its scale 1/sqrt(mu u).
constexpr double kLibraryAlpha = 1e-2;
constexpr double kLibraryCancel = 2e3;  // 1/(alpha (alpha mu)^2) at most
constexpr double kLibraryPrecision = 1e6;

// Dispersions above this are not scored accurately (k^4 r'(k) would be
// 0 times an infinity).
constexpr double kAccurateAlphaMax = 1e100;

// From k = 1/alpha = 16 on, B comes from the asymptotic series of r.
constexpr double kSeriesInverse = 16.0;

// Below this |t| the function phi and its slope come from their Taylor series.
constexpr double kPhiSeries = 0.1;

// ---- the pieces ---------------------------------------------------------------

// phi(t) = (t - log(1 + t))/t^2 and its derivative, for t > -1.
struct PhiValue {
  double f, df;
};

// h = t - log(1 + t) and q = 1/(1 + t) are given: near t = -1 the caller
// forms them from the quotient 1 + t = (1 + alpha N)/u, which t itself has
// lost.
inline PhiValue phi_from(double t, double h, double q) {
  const double t2 = t * t;
  return {h / t2, (t2 * q - 2.0 * h) / (t2 * t)};
}

inline PhiValue phi_of(double t) {
  if (std::fabs(t) < kPhiSeries) {
    // phi = sum_n (-t)^n/(n + 2), phi' = sum_{n>=1} n (-t)^(n-1) (-1)/(n + 2),
    // by Horner's rule from the highest power (|t|^18 < 1e-18).
    double f = 0.0;
    double df = 0.0;
    for (int n = 18; n >= 1; --n) {
      f = 1.0 / (n + 2) - t * f;
      df = -static_cast<double>(n) / (n + 2) - t * df;
    }
    f = 0.5 - t * f;
    return {f, df};
  }
  return phi_from(t, -Rf_log1pmx(t), 1.0 / (1.0 + t));  // t - log(1 + t) > 0
}

// r(z) = psi(z) - log(z) and r'(z) = psi'(z) - 1/z, z > 0.
constexpr double kBernoulliTerms[8] = {1.0 / 12.0,   -1.0 / 120.0,    1.0 / 252.0,
                                       -1.0 / 240.0, 1.0 / 132.0,     -691.0 / 32760.0,
                                       1.0 / 12.0,   -3617.0 / 8160.0};  // B_2n/(2n)

inline double digamma_rest(double z) {
  if (z < kSeriesInverse) return Rf_digamma(z) - std::log(z);
  const double iz = 1.0 / z;
  const double iz2 = iz * iz;
  double s = 0.0;
  for (int n = 7; n >= 0; --n) s = kBernoulliTerms[n] + iz2 * s;
  return -0.5 * iz - iz2 * s;
}

inline double digamma_rest_slope(double z) {
  if (z < kSeriesInverse) return Rf_trigamma(z) - 1.0 / z;
  const double iz = 1.0 / z;
  const double iz2 = iz * iz;
  double s = 0.0;
  for (int n = 7; n >= 0; --n) s = 2.0 * (n + 1) * kBernoulliTerms[n] + iz2 * s;
  return 0.5 * iz2 + iz2 * iz * s;
}

// B = k^2 (r(k) - r(k + N)) and dB/dalpha.
struct DigammaPart {
  double b, db;
};

// N of the count y: trunc(y) for y >= 1, else 0.
inline double count_terms_plus_one(double y) { return y >= 1.0 ? std::trunc(y) : 0.0; }

// What depends on the dispersion alone: for k = 1/alpha < 16, r(k) and r'(k).
struct DispersionConstants {
  double alpha;
  bool series;  // k >= 16 (alpha = 0 included): B from the series in alpha
  double rk, drk;
};

inline DispersionConstants dispersion_constants(double alpha) {
  DispersionConstants dc{alpha, !(alpha * kSeriesInverse > 1.0), 0.0, 0.0};
  if (!dc.series && alpha <= kAccurateAlphaMax) {
    const double k = 1.0 / alpha;
    dc.rk = digamma_rest(k);
    dc.drk = digamma_rest_slope(k);
  }
  return dc;
}

// B = k^2 (r(k) - r(k + N)) and dB/dalpha (k >= 16: the series in alpha).
inline DigammaPart digamma_part(double N, const DispersionConstants& dc) {
  const double alpha = dc.alpha;
  if (N == 0.0) return {0.0, 0.0};
  if (alpha == 0.0) return {-0.5 * N, 0.5 * N * N - N / 6.0};
  if (dc.series) {
    // c_p = -B_p/p: c_1 = -1/2, c_2 = -1/12, c_4 = 1/120, ...
    const double v = 1.0 / (1.0 + alpha * N);
    const double g = (alpha * N) * v;  // 1 - v
    double b = -0.5 * N * v;
    double db = 0.5 * (N * v) * (N * v);
    double geo = 1.0 + v;  // 1 + v + ... + v^(p-1)
    double vp = v * v;     // v^p
    double ap = 1.0;       // alpha^(p-2)
    for (int n = 0; n < 8; ++n) {
      const int p = 2 * n + 2;
      const double cp = -kBernoulliTerms[n];
      const double one_minus = g * geo;  // 1 - w^-p
      b += cp * ap * one_minus;
      // (p - 2) alpha^(p-3) (1 - w^-p) + p N alpha^(p-2) v^(p+1).
      const double lower = n == 0 ? 0.0 : (p - 2) * (ap / alpha) * one_minus;
      db += cp * (lower + p * N * ap * (vp * v));
      geo += vp + vp * v;
      vp *= v * v;
      ap *= alpha * alpha;
    }
    return {b, db};
  }
  const double k = 1.0 / alpha;
  const double rho = dc.rk - digamma_rest(k + N);
  const double drho = dc.drk - digamma_rest_slope(k + N);
  const double k2 = k * k;
  return {k2 * rho, -2.0 * k2 * k * rho - k2 * k2 * drho};
}

// A = phi(t) (delta/u)^2 with delta = N - mu, t = alpha delta/u, and its
// derivative in alpha: the part of the score that depends on the mean.
struct MeanPart {
  double a, da;
};

inline MeanPart mean_part(double N, double mu, double alpha, double u) {
  const double du = (N - mu) / u;  // delta/u
  const double t = alpha * du;
  // Near t = -1 (N small against a large alpha mu) t has lost 1 + t, which
  // the quotient (1 + alpha N)/u keeps.
  const PhiValue ph = t > -0.5 ? phi_of(t)
                               : phi_from(t, t - (std::log1p(alpha * N) - std::log1p(alpha * mu)),
                                          u / (1.0 + alpha * N));
  const double du2 = du * du;
  return {ph.f * du2, ph.df * (du2 * du) / u - 2.0 * ph.f * du2 * (mu / u)};
}

// ---- the pair and its slopes -----------------------------------------------------

struct ScoreSlopes {
  double s1_mu, s2_mu, s1_alpha, s2_alpha;
};

struct AccurateScore {
  ScorePair s;
  ScoreSlopes d;
};

// Which form scores a count: the library's (where it is accurate, and for
// input that is not a count, a mean or a dispersion), the small-count form
// (at most kLibraryTerms terms: the library's running sums S and T, the
// 1/alpha terms replaced by the mean part A at N = 0), or the large-count
// form A + B + C.
enum class ScoreForm { kLibrary, kSmallCount, kLargeCount };

inline ScoreForm score_form(double y, double mu, double alpha) {
  const bool usual = y >= 0.0 && std::isfinite(y) && mu > 0.0 && std::isfinite(mu) &&
                     alpha >= 0.0 && alpha <= kAccurateAlphaMax;
  // trunc(y - 1) <= kLibraryTerms; false for a count that is not a number.
  const bool small = y < kLibraryTerms + 2.0;
  // Other input: the library's form where its sum is short, otherwise the
  // large-count form (its not-a-number or infinite results, without a loop
  // over the count's terms).
  if (!usual) return small ? ScoreForm::kLibrary : ScoreForm::kLargeCount;
  const double rate = alpha * mu;
  if (small && alpha >= kLibraryAlpha && alpha * (rate * rate) * kLibraryCancel >= 1.0 &&
      mu * (rate + 1.0) <= kLibraryPrecision)
    return ScoreForm::kLibrary;
  return small ? ScoreForm::kSmallCount : ScoreForm::kLargeCount;
}

// The mean score and its slopes along mu and alpha, without cancellation.
inline void mean_score_parts(double y, double mu, double alpha, double u, AccurateScore* out) {
  const double dy = y - mu;
  const double mu_u = mu * u;
  out->s.s1 = dy / mu_u;
  out->d.s1_mu = -1.0 / mu_u - dy * (1.0 + 2.0 * alpha * mu) / (mu_u * mu_u);
  out->d.s2_mu = -dy / (u * u);
  out->d.s1_alpha = out->d.s2_mu;
}

// The small-count form: S and T the library's running sums of the count's
// trunc(y - 1) terms (T is read only when slopes are wanted).
inline AccurateScore small_count_score(double y, double S, double T, double mu, double alpha,
                                       double tol) {
  const double u = 1.0 + alpha * mu;
  AccurateScore out;
  mean_score_parts(y, mu, alpha, u, &out);
  const MeanPart a0 = mean_part(0.0, mu, alpha, u);  // log(u)/alpha^2 - mu/(alpha u)
  const double mu_u = mu / u;
  const double s2 = (S + a0.a) - y * mu_u;
  out.s.s2 = std::fabs(s2) > tol ? s2 : 0.0;
  out.d.s2_alpha = (-T + a0.da) + y * (mu_u * mu_u);
  return out;
}

// The large-count form A + B + C.
inline AccurateScore large_count_score(double y, double mu, const DispersionConstants& dc,
                                       double tol) {
  const double alpha = dc.alpha;
  const double u = 1.0 + alpha * mu;
  const double N = count_terms_plus_one(y);
  AccurateScore out;
  mean_score_parts(y, mu, alpha, u, &out);
  const MeanPart ap = mean_part(N, mu, alpha, u);
  const DigammaPart bp = digamma_part(N, dc);
  const double mu_u = mu / u;
  const double extra = y - N;  // 0 for a whole count
  const double s2 = (ap.a + bp.b) - extra * mu_u;
  out.s.s2 = std::fabs(s2) > tol ? s2 : 0.0;
  out.d.s2_alpha = (ap.da + bp.db) + extra * (mu_u * mu_u);
  return out;
}

// T(m) = sum_{j=1..m} j^2/(alpha j + 1)^2 for N = m + 1 >= 1 from the pieces
// of the large-count form, accurate at every alpha >= 0: S = N^2 phi(alpha N)
// + B, so T = -dS/dalpha = -(N^3 phi'(alpha N) + dB).
inline double accurate_curvature(double N, const DispersionConstants& dc) {
  const PhiValue ph = phi_of(dc.alpha * N);
  return -(N * N * N * ph.df + digamma_part(N, dc).db);
}

// The library's slopes of the pair of y at (mu, alpha) given the curvature T
// of its count; k2 = 1/alpha.
inline ScoreSlopes library_slopes(double y, double T, const ScoreConstants& k, double alpha,
                                  double k2) {
  const double mu = k.mu;
  const double iu = 1.0 / k.u;
  const double iu2 = iu * iu;
  const double imu = 1.0 / mu;
  const double ia = k2;  // 1/alpha
  ScoreSlopes out;
  out.s1_mu = -y * (imu * imu) + alpha * (alpha * y + 1.0) * iu2;
  out.s2_mu = (mu - y) * iu2;
  out.s1_alpha = out.s2_mu;
  // k.k1 = log(u)/alpha^2, so 2 log(u)/alpha^3 = 2 k1/alpha.
  out.s2_alpha = -T + 2.0 * mu * (ia * ia) * iu - 2.0 * k.k1 * ia + (y + k2) * (mu * mu) * iu2;
  return out;
}

}  // namespace
}  // namespace vestrano
