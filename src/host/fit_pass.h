// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// One pass of the robust negative binomial regression over the observations:
// the estimating function, its exact Jacobian and (when asked) the
// per-observation terms, at (beta, alpha). Plain C++ over arrays, no R API:
// the .Call entry (host/fit.cpp) and the fuzz target drive the same code.
//
// Log link, mu_i = exp(eta_i), eta_i = x_i' beta + offset_i. With the score
// pair s_i of y_i at (mu_i, alpha) (nb/scores.h), the correction terms
// (c, A, a) at (mu_i, alpha) (host/lookup.h), d_i = s_i - a_i, z_i = A d_i and
// the Huber-type weight W_i = min(1, c / |z_i|) (robust/huber.h),
//
//   psi_beta,i  = w_i W_i d1_i mu_i x_i          (p values)
//   psi_alpha,i = w_i W_i d2_i
//
// and the pass returns sum_i psi_i and J = d sum / d(beta, alpha).
//
// Derivatives. Along the mean (then d/dbeta = mu x d/dmu) and along the
// dispersion, with u = 1 + alpha mu,
//
//   ds1/dmu = -y/mu^2 + alpha (alpha y + 1)/u^2     ds2/dmu = (mu - y)/u^2
//   ds1/dalpha = (mu - y)/u^2
//   ds2/dalpha = -T + 2 mu/(alpha^2 u) - 2 log(u)/alpha^3 + (y + 1/alpha) mu^2/u^2,
//   T = sum_{j=1..m} j^2/(alpha j + 1)^2 (the derivative of -S(m) in alpha).
//
// The terms are exact linear functions of mu and of alpha within a cell, so
// d' = s' - a' is exact, z' = A' d + A d', and where W < 1
//
//   W' = c'/r - c (z . z')/r^3,  r = |z|;
//
// where W = 1 (bound not reached, or a ratio that is not a number) W' = 0.
//
// The order of the sums is observation order. The mean components are formed
// as (x_ik t_i) mu_i with t_i = (W_i w_i) d1_i, and the dispersion component
// as d2_i (W_i w_i): for the intercept column and for the dispersion these
// are the operations of eq1eq2_ (with fac = mu) and eqalpha_, so on an
// equally spaced grid the sums agree with theirs. Observations with w_i = 0
// are left out of the sums and the Jacobian (their psi rows are 0), so that a
// count that cannot be scored at its mean (mu = 0 after underflow, say) does
// not turn the sums into a not-a-number when it carries no weight.
//
// Scratch: the count codes and running sums of nb/sums.h and a table of the
// running sums T; without them the sums come from one loop per count (S) and
// from the closed form of T, which changes nothing but speed (S) and the last
// bits of the Jacobian (T).
#pragma once

#include <Rmath.h>

#include <cmath>
#include <cstddef>

#include "frame/scratch.h"
#include "host/accurate_score.h"
#include "host/interrupt.h"
#include "host/lookup.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "robust/huber.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

struct PassInput {
  const double* x;  // n x p, column-major
  const double* y;
  const double* offset;
  const double* w;
  const double* beta;  // p
  double alpha;
  int n, p;
  NodeGrid grid;
};

// Every array is written in full; psi may be null (not wanted).
struct PassOutput {
  double* sum;       // p + 1
  double* jacobian;  // (p + 1) x (p + 1), column-major
  double* psi;       // n x (p + 1), column-major, or null
  double* mu;        // n each
  double* eta;
  double* weights;
  double* a1;
  double* a2;
  double* c;
  int outside[4];  // alpha below, alpha above, mu below, mu above
};

enum class PassStatus { kOk, kBadSize, kBadGrid, kNoScratch, kInterrupted };

// T for the count y: its loop (the same doubles as the running sums, for the
// at most kLibraryTerms terms of a count scored with them), or the
// accurate closed form (host/accurate_score.h) for a longer count.
inline double curvature_of_count(double y, const DispersionConstants& dc) {
  const int m = term_count(y);
  if (m == 0) return 0.0;
  if (m != kNotLoop && m <= kLibraryTerms) {
    double s = 0.0;
    for (int j = 1; j <= m; ++j) {
      const double q = sum_term(j, dc.alpha);
      s += q * q;
    }
    return s;
  }
  return std::isfinite(y) ? accurate_curvature(count_terms_plus_one(y), dc) : R_NaN;
}

// The running sums T(0..top) for the counts that the code table holds
// (codes 0..kTableCap); the others take the closed form.
class CurvatureSums {
 public:
  CurvatureSums(const TermCodes& tc, const DispersionConstants& dc) noexcept : dc_(dc) {
    if (!tc.stored()) return;
    const double alpha = dc.alpha;
    const int top = tc.mmax() < kTableCap ? tc.mmax() : kTableCap;
    if (!table_.reset(static_cast<std::size_t>(top) + 1)) return;
    double s = 0.0;
    table_[0] = s;
    for (int j = 1; j <= top; ++j) {
      const double q = sum_term(j, alpha);
      s += q * q;
      table_[static_cast<std::size_t>(j)] = s;
    }
    ok_ = true;
  }
  CurvatureSums(const CurvatureSums&) = delete;
  CurvatureSums& operator=(const CurvatureSums&) = delete;

  bool ok() const { return ok_; }
  double operator()(int code, double y) const {
    return code >= 0 ? table_[static_cast<std::size_t>(code)] : curvature_of_count(y, dc_);
  }

 private:
  bool ok_ = false;
  DispersionConstants dc_;
  Scratch<double> table_;
};

// The score pair of y at (mu, alpha) and its slopes, in the form that
// host/accurate_score.h chooses: the library's (S and T from sum_of() and
// curvature_of(), which are read only for counts of at most kLibraryTerms
// terms), the small-count form or the large-count form.
template <class SumOf, class CurvatureOf>
inline AccurateScore pass_score(double y, double mu, double k2, const DispersionConstants& dc,
                                SumOf sum_of, CurvatureOf curvature_of) {
  const double alpha = dc.alpha;
  switch (score_form(y, mu, alpha)) {
    case ScoreForm::kLibrary: {
      const ScoreConstants kc = score_constants(mu, alpha);
      return {score_pair(y, sum_of(), kc, alpha, k2, kScoreTol),
              library_slopes(y, curvature_of(), kc, alpha, k2)};
    }
    case ScoreForm::kSmallCount:
      return small_count_score(y, sum_of(), curvature_of(), mu, alpha, kScoreTol);
    default:
      return large_count_score(y, mu, dc, kScoreTol);
  }
}

// The derivative of the weight c/r along one direction, given the slopes of
// the terms (dt) and of the centred scores (dd1, dd2) along it; ir = 1/r,
// cr3 = c/r^3.
inline double weight_slope(const CorrectionTerms& t, const CorrectionTerms& dt, double d1,
                           double d2, double z1, double z2, double ir, double cr3, double dd1,
                           double dd2) {
  const double dz1 = dt.amat[0] * d1 + dt.amat[2] * d2 + (t.amat[0] * dd1 + t.amat[2] * dd2);
  const double dz2 = dt.amat[1] * d1 + dt.amat[3] * d2 + (t.amat[1] * dd1 + t.amat[3] * dd2);
  return dt.c * ir - cr3 * (z1 * dz1 + z2 * dz2);
}

inline bool pass_sizes_ok(const PassInput& in) { return in.n >= 0 && in.p >= 0 && in.p < 65536; }

// The pass. interrupted(ctx) is asked every kInterruptEvery observations
// (may be null); a true answer ends the pass with kInterrupted, outputs
// partly written.
inline PassStatus fit_pass(const PassInput& in, PassOutput& out, bool (*interrupted)(void*),
                           void* ctx) noexcept {
  if (!pass_sizes_ok(in)) return PassStatus::kBadSize;
  const NodeGrid& g = in.grid;
  if (!node_grid_ok(g)) return PassStatus::kBadGrid;
  const int n = in.n;
  const int p = in.p;
  const std::ptrdiff_t nn = n;
  const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p) + 1;
  const double alpha = in.alpha;

  for (std::ptrdiff_t k = 0; k < q; ++k) out.sum[k] = 0.0;
  for (std::ptrdiff_t k = 0; k < q * q; ++k) out.jacobian[k] = 0.0;
  for (int k = 0; k < 4; ++k) out.outside[k] = 0;

  // The linear predictors, a column of x at a time (contiguous reads).
  for (std::ptrdiff_t i = 0; i < nn; ++i) out.eta[i] = 0.0;
  for (int k = 0; k < p; ++k) {
    const double* xk = in.x + static_cast<std::ptrdiff_t>(k) * nn;
    const double bk = in.beta[k];
    for (std::ptrdiff_t i = 0; i < nn; ++i) out.eta[i] += xk[i] * bk;
  }
  for (std::ptrdiff_t i = 0; i < nn; ++i) out.eta[i] += in.offset[i];

  // The dispersion is the same for every observation: one search, and the
  // slopes of every mean cell once.
  const PassLookup lookup(g, alpha);
  if (!lookup.ok()) return PassStatus::kNoScratch;
  const AxisCell ac = lookup.alpha_cell();
  if (ac.side < 0) out.outside[0] = n;
  if (ac.side > 0) out.outside[1] = n;

  const TermCodes counts(in.y, n, kLibraryTerms);
  const DispersionConstants dc = dispersion_constants(alpha);
  const CountSums sums(counts, alpha);
  const CurvatureSums curv(counts, dc);
  const bool tabled = sums.ok() && curv.ok();
  const double k2 = inverse_dispersion(alpha);
  double* J = out.jacobian;

  for (int i = 0; i < n; ++i) {
    if (interrupted != nullptr && i > 0 && (i & (kInterruptEvery - 1)) == 0 && interrupted(ctx))
      return PassStatus::kInterrupted;
    const double y = in.y[i];
    const double mu = std::exp(out.eta[i]);
    out.mu[i] = mu;
    const PassLookup::Point lk = lookup.at(mu);
    if (lk.side < 0) ++out.outside[2];
    if (lk.side > 0) ++out.outside[3];
    const CorrectionTerms& t = lk.at;
    out.a1[i] = t.avec[0];
    out.a2[i] = t.avec[1];
    out.c[i] = t.c;

    const int code = counts.stored() ? counts.code(i) : kNotLoop;
    const AccurateScore sc = pass_score(
        y, mu, k2, dc, [&] { return tabled ? sums(code) : counts.own_sum(i, alpha); },
        [&] { return tabled ? curv(code, y) : curvature_of_count(y, dc); });
    const ScorePair& s = sc.s;
    const RobustWeight h = huber_weight(s, t);
    const double W = h.weight;
    out.weights[i] = W;

    const double wi = in.w[i];
    if (wi == 0.0) {
      if (out.psi != nullptr)
        for (std::ptrdiff_t k = 0; k < q; ++k) out.psi[i + k * nn] = 0.0;
      continue;
    }
    const double ww = W * wi;
    const double tb = ww * h.d1;
    const double psi_a = h.d2 * ww;

    // Derivatives of g1 = W d1 and g2 = W d2 along mu and alpha.
    const ScoreSlopes& sl = sc.d;
    const CellSlopes& cs = *lk.slopes;
    const double dd1_mu = sl.s1_mu - slope_mu(cs, 5);
    const double dd2_mu = sl.s2_mu - slope_mu(cs, 6);
    const double dd1_a = sl.s1_alpha - slope_alpha(cs, 5, mu);
    const double dd2_a = sl.s2_alpha - slope_alpha(cs, 6, mu);
    double W_mu = 0.0;
    double W_a = 0.0;
    if (W < 1.0) {
      CorrectionTerms tmu, ta;
      slope_terms(cs, mu, &tmu, &ta);
      const double z1 = t.amat[0] * h.d1 + t.amat[2] * h.d2;
      const double z2 = t.amat[1] * h.d1 + t.amat[3] * h.d2;
      const double ir = 1.0 / std::sqrt(z1 * z1 + z2 * z2);
      const double cr3 = t.c * (ir * ir * ir);
      W_mu = weight_slope(t, tmu, h.d1, h.d2, z1, z2, ir, cr3, dd1_mu, dd2_mu);
      W_a = weight_slope(t, ta, h.d1, h.d2, z1, z2, ir, cr3, dd1_a, dd2_a);
    }
    const double g1_mu = W_mu * h.d1 + W * dd1_mu;
    const double g2_mu = W_mu * h.d2 + W * dd2_mu;
    const double g1_a = W_a * h.d1 + W * dd1_a;
    const double g2_a = W_a * h.d2 + W * dd2_a;
    // d(w W d1 mu)/dmu = w (mu g1_mu + W d1), then times mu x for beta.
    const double qbb = wi * mu * (mu * g1_mu + W * h.d1);
    const double qab = wi * mu * g2_mu;
    const double qba = wi * mu * g1_a;
    const double qaa = wi * g2_a;

    const double* xi = in.x + i;
    for (int k = 0; k < p; ++k) {
      const double xk = xi[static_cast<std::ptrdiff_t>(k) * nn];
      const double pk = (xk * tb) * mu;
      out.sum[k] += pk;
      if (out.psi != nullptr) out.psi[i + k * nn] = pk;
      const double bk = qbb * xk;
      double* col = J + static_cast<std::ptrdiff_t>(k) * q;  // column k, rows 0..k
      for (int l = 0; l <= k; ++l) col[l] += bk * xi[static_cast<std::ptrdiff_t>(l) * nn];
      J[p + static_cast<std::ptrdiff_t>(k) * q] += qab * xk;  // row alpha, column k
      J[k + p * q] += qba * xk;                               // row k, column alpha
    }
    out.sum[p] += psi_a;
    if (out.psi != nullptr) out.psi[i + p * nn] = psi_a;
    J[p + p * q] += qaa;
  }
  // The mean block is symmetric: only its upper triangle was accumulated.
  for (int k = 0; k < p; ++k)
    for (int l = 0; l < k; ++l) J[k + static_cast<std::ptrdiff_t>(l) * q] = J[l + k * q];
  return PassStatus::kOk;
}

}  // namespace
}  // namespace vestrano
