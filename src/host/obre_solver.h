// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The node solver of host/obre.cpp over plain arrays (the method is stated
// there), apart from its .Call entry so that the fuzz target can drive it
// without an R session. Internal linkage throughout.
#pragma once

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

#include <cmath>
#include <cstddef>

#include "frame/scratch.h"
#include "host/accurate_score.h"
#include "host/interrupt.h"
#include "host/weight.h"
#include "nb/scores.h"
#include "robust/huber.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

enum NodeStatus {
  kSolved = 0,
  kAtFloor = 1,
  kNoSolution = 2,
  kSingular = 3,
  kNoSupport = 4,
  kTargetMissed = 5
};

enum ColumnResult { kColumnDone = 0, kNoMemory = 1, kInterrupted = 2 };

// An efficiency this close above the target ends the search for the bound.
constexpr double kTargetClose = 1e-10;

// Largest distance of the efficiency from the target at a solved node.
constexpr double kTargetMiss = 1e-6;

// The longest support visited: 2^27 counts, about a second of work.
constexpr double kMaxCounts = 134217728.0;

// Counts stay below 2^52: every whole number there is a double, and so is
// the next count.
constexpr double kWholeCounts = 4503599627370496.0;

// The search for a node's bound runs over its support binned to this many
// points at most; a longer support then takes its terms from the binned one's.
constexpr int kSearchPoints = 2000;

// The smallest tolerance of the equations: their sums carry a rounding of
// about this much, and a solve to less would take its every Newton step and
// line search in vain (a search for the floor then takes minutes).
constexpr double kTolFloor = 1e-14;

// Newton steps of one solve at most.
constexpr int kNewtonSteps = 40;

// A path of bounds is given up once its step has shrunk by this factor.
constexpr double kTrackShrink = 1.0 / 64.0;

// Newton's steps of the walks to a bracket go this much further.
constexpr double kOvershoot = 0.05;

// Steps of a walk to a bracket at most.
constexpr int kWalkSteps = 100;

// Within a bracket this narrow (relative) a failed direct solve is final.
constexpr double kQuickWidth = 1e-3;

// Bounds this close in log c share their branch of solutions.
constexpr double kNearStep = 0.5;

// Relative width of the bracket of the bound that reaches the target.
constexpr double kTargetWidth = 1e-10;

struct Control {
  double efficiency;  // not a number with given bounds
  double eps;
  int max_support;
  double tol;
  int maxit;
  double floor_tol;
  bool polish;  // one Newton step more once inside tol (the final solve of a node)
  int weight;   // WeightKind (host/weight.h)
};

// A support point: probability and the standardized score pair t = L s.
struct Point {
  double p, t1, t2;
};

struct Model {
  Point* pts;
  int n;
  double l1, l2, l3;  // L = [l1 l2; 0 l3]
  double zmax;        // largest |t|: above it every Huber weight is 1
  double pmax;        // largest probability
  int weight;         // WeightKind (host/weight.h)
};

// b = L a and B = A L^-1 = [B11 B12; 0 B22].
struct Theta {
  double b1, b2, B11, B12, B22;
};

const Theta kMaxLikelihood = {0.0, 0.0, 1.0, 0.0, 1.0};

// Scratch of one column, sized once for its largest support.
struct Work {
  Scratch<Point> pts;
  Scratch<double> y, p, knots;
};

// ---- support and scores ---------------------------------------------------

// The ends of the support at (mu, alpha): the eps and 1 - eps quantiles, of
// the Poisson distribution at alpha = 0. Below the first lies less than eps of
// the mass, above the last at most eps.
struct SupportEnds {
  double bottom, top;
};

// A mean beyond kWholeCounts has its upper quantile there too, and R's
// quantile search takes long at such means: it is not searched for (nor is
// the lower end of an unusable upper one).
SupportEnds support_ends(double mu, double alpha, double eps) {
  const double none = std::nan("");
  if (!(mu < kWholeCounts)) return {none, none};
  const bool poisson = alpha == 0.0;
  const double size = poisson ? 0.0 : 1.0 / alpha;
  auto quantile = [&](double q) {
    return poisson ? Rf_qpois(q, mu, 1, 0) : Rf_qnbinom_mu(q, size, mu, 1, 0);
  };
  const double top = quantile(1.0 - eps);
  if (!(top < kWholeCounts)) return {none, top};
  return {quantile(eps), top};
}

// The counts bottom..top of a node, or 0 when they are not a usable support:
// every count between the ends is visited once (its probability and its
// term of the sums), so a support longer than kMaxCounts is refused, and the
// counts stay whole doubles below kWholeCounts.
double support_counts(const SupportEnds& e) {
  if (!(e.bottom >= 0.0) || !(e.top >= e.bottom) || !(e.top < kWholeCounts)) return 0.0;
  const double n = e.top - e.bottom + 1.0;
  return n <= kMaxCounts ? n : 0.0;
}

// The points a support of n counts takes under max_support points.
std::size_t support_points(double n, int max_support) {
  return static_cast<std::size_t>(std::fmin(n, static_cast<double>(max_support)));
}

// The knots of a support of `counts` counts from `bottom` binned to
// max_support points: bottom + k0 (counts/k0)^(i/nbin), i = 0..nbin, rounded,
// repeated knots dropped, with k0 = max_support/2 counts one by one before
// them and nbin = max_support - k0 - 1. The last knot is top + 1. Returns
// their number.
int support_knots(double bottom, double counts, int max_support, double* knots) {
  const int k0 = max_support / 2;
  const int nbin = max_support - k0 - 1;
  const double ratio = counts / static_cast<double>(k0);
  int nk = 0;
  for (int i = 0; i <= nbin; ++i) {
    const double e = static_cast<double>(i) / static_cast<double>(nbin);
    const double v = bottom + std::nearbyint(static_cast<double>(k0) * std::pow(ratio, e));
    if (nk == 0 || v != knots[nk - 1]) knots[nk++] = v;
  }
  return nk;
}

// Linear binning: a group's mass and its first moment about the group's
// first knot at[0], shared between at[0] and the next knot at[1], `width`
// counts further, in the proportions that keep the group's mean.
inline void share_group(double mass, double ymass, double width, double* at) {
  const double right = ymass / width;
  const double left = mass - right;
  at[0] += left > 0.0 ? left : 0.0;
  at[1] += right > 0.0 ? right : 0.0;
}

// Divides p[0..k) by its sum; false when that is not a positive number.
bool normalised(double* p, int k) {
  double total = 0.0;
  for (int i = 0; i < k; ++i) total += p[i];
  if (!(total > 0.0) || !std::isfinite(total)) return false;
  for (int i = 0; i < k; ++i) p[i] /= total;
  return true;
}

// Counts y[0..n) (increasing whole numbers) and their probabilities, summing
// to 1, at most max_support of them. False when the quantiles do not give a
// usable support.
bool node_support(double mu, double alpha, const Control& ctl, int max_support, Work* w, int* n) {
  const double size = 1.0 / alpha;
  const SupportEnds ends = support_ends(mu, alpha, ctl.eps);
  const double counts = support_counts(ends);
  if (!(counts > 0.0)) return false;
  const double bottom = ends.bottom;
  const double top = ends.top;
  double* y = w->y.data();
  double* p = w->p.data();
  // The probabilities of bottom, bottom + 1, ..., top in turn, by the ratio
  // f(y)/f(y - 1) = (y - 1 + size)/y * mu/(size + mu) (mu/y for the Poisson
  // distribution at alpha = 0), taken afresh from R's dnbinom (dpois) at the
  // first count and every 4096 counts (every 64 while they are below 1e-250,
  // so that an underflow never hides a rising tail), which holds the rounding
  // of the products near 1e-12.
  const bool poisson = alpha == 0.0;
  const double q = mu / (size + mu);
  double prev = 0.0;
  int since = -1;  // no probability yet
  auto next_pmf = [&](double yy) {
    if (since < 0 || since >= (prev < 1e-250 ? 64 : 4096)) {
      since = 0;
      prev = poisson ? Rf_dpois(yy, mu, 0) : Rf_dnbinom_mu(yy, size, mu, 0);
    } else {
      ++since;
      prev = poisson ? prev * (mu / yy) : prev * ((yy - 1.0 + size) / yy) * q;
    }
    return prev;
  };
  int k = 0;
  if (counts <= static_cast<double>(max_support)) {
    // Every count on its own.
    const int ny = static_cast<int>(counts);
    for (int i = 0; i < ny; ++i) {
      y[i] = bottom + static_cast<double>(i);
      p[i] = next_pmf(y[i]);
    }
    k = ny;
  } else {
    // The first k0 counts one by one, the rest grouped between knots
    // bottom + k0 (counts/k0)^(i/nbin), rounded, repeated knots dropped;
    // each group's mass goes to its two end knots in the proportions that
    // keep its mean. The mass and the first moment of each group are summed
    // count by count.
    const int k0 = max_support / 2;
    double* knots = w->knots.data();
    const int nk = support_knots(bottom, counts, max_support, knots);
    for (int i = 0; i < k0; ++i) {
      y[i] = bottom + static_cast<double>(i);
      p[i] = next_pmf(y[i]);
    }
    for (int g = 0; g < nk; ++g) {
      y[k0 + g] = knots[g];
      p[k0 + g] = 0.0;
    }
    double yy = bottom + static_cast<double>(k0);
    for (int g = 0; g + 1 < nk; ++g) {
      const double lo = knots[g];
      const double nxt = knots[g + 1];
      double mass = 0.0, ymass = 0.0;
      for (; yy < nxt; yy += 1.0) {
        const double f = next_pmf(yy);
        mass += f;
        ymass += (yy - lo) * f;  // the moment about the group's start
      }
      share_group(mass, ymass, nxt - lo, p + k0 + g);
    }
    k = k0 + nk;
  }
  if (!normalised(p, k)) return false;
  *n = k;
  return true;
}

// The model of a node: scores of the support, standardized at maximum
// likelihood. Returns a status.
// The support `from` (n points, its first kSearchPoints/2 single counts)
// binned to kSearchPoints points in `to` by the rule of node_support(): each
// point's mass goes to the two knots around it in the proportions that keep
// the mean of every group. The counts of the support are not visited again.
bool search_support(const Work& from, int n, const SupportEnds& ends, Work* to, int* n_to) {
  const double* yf = from.y.data();
  const double* pf = from.p.data();
  double* y = to->y.data();
  double* p = to->p.data();
  double* knots = to->knots.data();
  const int k0 = kSearchPoints / 2;
  const int nk = support_knots(ends.bottom, ends.top - ends.bottom + 1.0, kSearchPoints, knots);
  for (int i = 0; i < k0; ++i) {
    y[i] = yf[i];
    p[i] = pf[i];
  }
  for (int g = 0; g < nk; ++g) {
    y[k0 + g] = knots[g];
    p[k0 + g] = 0.0;
  }
  int i = k0;
  for (int g = 0; g + 1 < nk; ++g) {
    const double lo = knots[g];
    const double nxt = knots[g + 1];
    double mass = 0.0, ymass = 0.0;
    for (; i < n && yf[i] < nxt; ++i) {
      mass += pf[i];
      ymass += (yf[i] - lo) * pf[i];
    }
    share_group(mass, ymass, nxt - lo, p + k0 + g);
  }
  for (; i < n; ++i) p[k0 + nk - 1] += pf[i];  // at the last knot, top + 1
  const int k = k0 + nk;
  if (!normalised(p, k)) return false;
  *n_to = k;
  return true;
}

// The model of the support y[0..n), p[0..n) held in w.
int support_model(double mu, double alpha, int n, Work* w, Model* m) {
  m->n = n;
  const double* y = w->y.data();
  const double* p = w->p.data();
  Point* pts = w->pts.data();
  const ScoreConstants k = score_constants(mu, alpha);
  const double k2 = inverse_dispersion(alpha);
  const DispersionConstants dc = dispersion_constants(alpha);
  // The host's score of each count (host/accurate_score.h). S(m) over the
  // increasing counts of at most kLibraryTerms terms: the running sum
  // continued term by term gives, bit for bit, the sum of each count on its
  // own; longer counts take the large-count form, without S.
  double S = 0.0;
  int done = 0;  // terms in S
  double i11 = 0.0, i12 = 0.0, i22 = 0.0, pmax = 0.0;
  for (int i = 0; i < n; ++i) {
    const ScoreForm form = score_form(y[i], mu, alpha);
    if (form != ScoreForm::kLargeCount) {
      const int terms = term_count(y[i]);  // at most kLibraryTerms
      for (; done < terms;) {
        ++done;
        S += sum_term(done, alpha);
      }
    }
    const ScorePair s = form == ScoreForm::kLibrary
                            ? score_pair(y[i], S, k, alpha, k2, kScoreTol)
                            : (form == ScoreForm::kSmallCount
                                   ? small_count_score(y[i], S, 0.0, mu, alpha, kScoreTol).s
                                   : large_count_score(y[i], mu, dc, kScoreTol).s);
    pts[i] = {p[i], s.s1, s.s2};
    i11 += p[i] * s.s1 * s.s1;
    i12 += p[i] * s.s1 * s.s2;
    i22 += p[i] * s.s2 * s.s2;
    if (p[i] > pmax) pmax = p[i];
  }
  // L with L'L = I^-1, upper triangular, in closed form.
  const double det = i11 * i22 - i12 * i12;
  if (!(i11 > 0.0) || !(i22 > 0.0) || !(det > 1e-13 * i11 * i22) || !std::isfinite(det)) {
    return kSingular;
  }
  m->l1 = std::sqrt(i22 / det);
  m->l2 = -i12 / std::sqrt(det * i22);
  m->l3 = 1.0 / std::sqrt(i22);
  double zmax = 0.0;
  for (int i = 0; i < n; ++i) {
    const double s1 = pts[i].t1;
    const double s2 = pts[i].t2;
    pts[i].t1 = m->l1 * s1 + m->l2 * s2;
    pts[i].t2 = m->l3 * s2;
    const double r = std::sqrt(pts[i].t1 * pts[i].t1 + pts[i].t2 * pts[i].t2);
    if (r > zmax) zmax = r;
  }
  m->pts = pts;
  m->n = n;
  m->zmax = zmax;
  m->pmax = pmax;
  return kSolved;
}

int node_model(double mu, double alpha, const Control& ctl, int max_support, Work* w, Model* m) {
  int n = 0;
  if (!node_support(mu, alpha, ctl, max_support, w, &n)) return kNoSupport;
  return support_model(mu, alpha, n, w, m);
}

// ---- the equations at one bound -------------------------------------------

struct Eval {
  double F[5];   // sum p W z (2), sum p W^2 z z' - I (11, 12, 22)
  double J[25];  // dF/dtheta, row-major
  double sw;     // sum p W
  double Mt[4];  // sum p W z t': (1,1), (1,2), (2,1), (2,2)
};

// The terms (c, B, b) in the library's storage order: amat (1,1), (2,1),
// (1,2), (2,2).
CorrectionTerms standardized_terms(double c, const Theta& th) {
  return {c, {th.B11, 0.0, th.B12, th.B22}, {th.b1, th.b2}};
}

// One support point under the terms: the centred pair d, the weight and
// z = B d. Huber: at a clipped point (weight c/|z| < 1) also 1/|z| =
// weight/c, which spares the norm's square root and every division by it.
// Biweight: the weight's derivatives in |z|^2 and in c.
struct PointState {
  double d1, d2, w, z1, z2, inv_r;
  bool clipped;
  double w_r2, w_c;
};

inline PointState point_state(const Point& q, const CorrectionTerms& terms, int weight) {
  if (weight == kBiweight) {
    const double d1 = q.t1 - terms.avec[0];
    const double d2 = q.t2 - terms.avec[1];
    const double z1 = terms.amat[0] * d1 + terms.amat[2] * d2;
    const double z2 = terms.amat[3] * d2;
    const BiweightValue bw = biweight(z1 * z1 + z2 * z2, terms.c);
    return {d1, d2, bw.weight, z1, z2, 0.0, false, bw.d_r2, bw.d_c};
  }
  // The library's Huber weight in standardized units: s = t, amat = B,
  // avec = b.
  const RobustWeight h = huber_weight({q.t1, q.t2}, terms);
  const double z1 = terms.amat[0] * h.d1 + terms.amat[2] * h.d2;
  const double z2 = terms.amat[3] * h.d2;
  const bool clipped = h.weight < 1.0;
  return {h.d1, h.d2, h.weight, z1, z2, clipped ? h.weight / terms.c : 0.0, clipped, 0.0, 0.0};
}

// D = dF/dz (5 x 2) of one point, F its terms W z and W^2 z z'.
inline void point_jacobian(const PointState& ps, double c, int weight, double D[5][2]) {
  const double z1 = ps.z1, z2 = ps.z2, w = ps.w;
  if (weight == kBiweight) {
    // d(W z) = W dz + 2 W_r2 z z' dz and d(W^2 z z') = W^2 d(z z') +
    // 4 W W_r2 z z' (z' dz), W_r2 = dW/d|z|^2.
    const double g = 2.0 * ps.w_r2;
    const double h = 2.0 * w * g;
    const double ww = w * w;
    D[0][0] = w + g * z1 * z1, D[0][1] = g * z1 * z2;
    D[1][0] = g * z1 * z2, D[1][1] = w + g * z2 * z2;
    D[2][0] = h * z1 * z1 * z1 + 2.0 * ww * z1, D[2][1] = h * z1 * z1 * z2;
    D[3][0] = h * z1 * z2 * z1 + ww * z2, D[3][1] = h * z1 * z2 * z2 + ww * z1;
    D[4][0] = h * z2 * z2 * z1, D[4][1] = h * z2 * z2 * z2 + 2.0 * ww * z2;
  } else if (!ps.clipped) {
    D[0][0] = 1.0, D[0][1] = 0.0;
    D[1][0] = 0.0, D[1][1] = 1.0;
    D[2][0] = 2.0 * z1, D[2][1] = 0.0;
    D[3][0] = z2, D[3][1] = z1;
    D[4][0] = 0.0, D[4][1] = 2.0 * z2;
  } else {
    // W z = c u and W^2 z z' = c^2 u u' with u = z/|z|, du = P dz/|z|,
    // P = I - u u'.
    const double u1 = z1 * ps.inv_r, u2 = z2 * ps.inv_r;
    const double p11 = 1.0 - u1 * u1, p12 = -u1 * u2, p22 = 1.0 - u2 * u2;
    const double g = w;      // c/|z|
    const double h = c * w;  // c^2/|z|
    D[0][0] = g * p11, D[0][1] = g * p12;
    D[1][0] = g * p12, D[1][1] = g * p22;
    D[2][0] = h * 2.0 * u1 * p11, D[2][1] = h * 2.0 * u1 * p12;
    D[3][0] = h * (u2 * p11 + u1 * p12), D[3][1] = h * (u2 * p12 + u1 * p22);
    D[4][0] = h * 2.0 * u2 * p12, D[4][1] = h * 2.0 * u2 * p22;
  }
}

// dF/dc of one point at fixed z (zero where the Huber weight is 1).
inline void point_bound_slope(const PointState& ps, double c, int weight, double* Fc) {
  double g1 = 0.0, g2 = 0.0, h = 0.0;
  if (weight == kBiweight) {
    // d(W z)/dc = W_c z, d(W^2 z z')/dc = 2 W W_c z z'.
    g1 = ps.w_c * ps.z1;
    g2 = ps.w_c * ps.z2;
    h = 2.0 * ps.w * ps.w_c;
  } else if (ps.clipped) {
    // W z = c u, W^2 z z' = c^2 u u'.
    g1 = ps.z1 * ps.inv_r;
    g2 = ps.z2 * ps.inv_r;
    Fc[0] = g1, Fc[1] = g2;
    Fc[2] = 2.0 * c * g1 * g1, Fc[3] = 2.0 * c * g1 * g2, Fc[4] = 2.0 * c * g2 * g2;
    return;
  }
  Fc[0] = g1, Fc[1] = g2;
  Fc[2] = h * ps.z1 * ps.z1, Fc[3] = h * ps.z1 * ps.z2, Fc[4] = h * ps.z2 * ps.z2;
}

// Adds p D dz/dtheta to the 5-column rows J[0..rows), theta = (b1, b2, B11,
// B12, B22): dz1 = (-B11, -B12, d1, d2, 0), dz2 = (0, -B22, 0, 0, d2). The
// columns in b are the plain sums of D for now, made whole by
// finish_jacobian() after the loop.
inline void add_jacobian(const double (*D)[2], int rows, double p, double d1, double d2,
                         double* J) {
  for (int r = 0; r < rows; ++r) {
    const double a = p * D[r][0];
    const double b = p * D[r][1];
    J[r * 5 + 0] += a;
    J[r * 5 + 1] += b;
    J[r * 5 + 2] += a * d1;
    J[r * 5 + 3] += a * d2;
    J[r * 5 + 4] += b * d2;
  }
}

inline void finish_jacobian(const Theta& th, int rows, double* J) {
  for (int r = 0; r < rows; ++r) {
    const double s0 = J[r * 5 + 0];
    const double s1 = J[r * 5 + 1];
    J[r * 5 + 0] = -th.B11 * s0;
    J[r * 5 + 1] = -th.B12 * s0 - th.B22 * s1;
  }
}

void evaluate(const Model& m, double c, const Theta& th, bool jacobian, Eval* e) {
  const CorrectionTerms terms = standardized_terms(c, th);
  double F[5] = {0, 0, 0, 0, 0};
  double J[25] = {0};
  double Mt[4] = {0, 0, 0, 0};
  double sw = 0.0;
  for (int i = 0; i < m.n; ++i) {
    const Point& q = m.pts[i];
    const PointState ps = point_state(q, terms, m.weight);
    const double w = ps.w, z1 = ps.z1, z2 = ps.z2;
    const double pw = q.p * w;
    const double pww = pw * w;
    F[0] += pw * z1;
    F[1] += pw * z2;
    F[2] += pww * z1 * z1;
    F[3] += pww * z1 * z2;
    F[4] += pww * z2 * z2;
    sw += pw;
    Mt[0] += pw * z1 * q.t1;
    Mt[1] += pw * z1 * q.t2;
    Mt[2] += pw * z2 * q.t1;
    Mt[3] += pw * z2 * q.t2;
    if (!jacobian) continue;
    double D[5][2];
    point_jacobian(ps, c, m.weight, D);
    add_jacobian(D, 5, q.p, ps.d1, ps.d2, J);
  }
  if (jacobian) finish_jacobian(th, 5, J);
  F[2] -= 1.0;
  F[4] -= 1.0;
  for (int k = 0; k < 5; ++k) e->F[k] = F[k];
  if (jacobian) {
    for (int k = 0; k < 25; ++k) e->J[k] = J[k];
  }
  e->sw = sw;
  for (int k = 0; k < 4; ++k) e->Mt[k] = Mt[k];
}

// ---- the efficiencies ----------------------------------------------------
//
// The one-sample estimator of theta = (mu, alpha) defined by psi = W z, the
// terms following theta (Fisher consistency: E psi = 0 at every theta, so
// -E dpsi/dtheta = E psi s' = Mt L^-T with Mt = sum p W z t'), has the
// asymptotic covariance L' V L, V = Mt^-1 Q Mt^-T, Q = sum p W^2 z z' (= I
// at a solution), against L'L for maximum likelihood. A parameter whose
// column of L is u (mu: (l1, 0), alpha: (l2, l3)) has the efficiency
//
//   |u|^2 / (u' V u) = |u|^2 det(Mt)^2 / (h' Q h),
//   h = (u1 m22 - u2 m21, u2 m11 - u1 m12),
//
// so that of the mean is 1/V11, free of L. The bound is chosen for the
// smaller of the two: with the mean's alone, the dispersion's efficiency
// falls to 0.7-0.85 near the Poisson limit at small means, where the
// dispersion's equation then has roots at the limit that hold the tail of
// the counts for outliers.

struct Quadratic {
  double det, quad;  // det(Mt) and h' Q h
};

inline Quadratic efficiency_parts(const Eval& e, double u1, double u2) {
  const double* M = e.Mt;
  const double h1 = u1 * M[3] - u2 * M[2];
  const double h2 = u2 * M[0] - u1 * M[1];
  const double q11 = e.F[2] + 1.0, q12 = e.F[3], q22 = e.F[4] + 1.0;
  return {M[0] * M[3] - M[1] * M[2], q11 * h1 * h1 + 2.0 * q12 * h1 * h2 + q22 * h2 * h2};
}

// The efficiency of the parameter whose column of L is u.
inline double efficiency_along(const Eval& e, double u1, double u2) {
  const Quadratic q = efficiency_parts(e, u1, u2);
  return (u1 * u1 + u2 * u2) * q.det * q.det / q.quad;
}

// The efficiency of the mean.
double efficiency_of(const Eval& e) { return efficiency_along(e, 1.0, 0.0); }

// The efficiency of the dispersion, both parameters estimated.
double efficiency_alpha(const Model& m, const Eval& e) { return efficiency_along(e, m.l2, m.l3); }

// The column of L of the parameter whose efficiency is the smaller, the one
// the bound is chosen for.
struct Direction {
  double u1, u2;
};

inline Direction binding_direction(const Model& m, const Eval& e) {
  const double mean = efficiency_of(e);
  const double disp = efficiency_alpha(m, e);
  return disp < mean ? Direction{m.l2, m.l3} : Direction{1.0, 0.0};
}

// The efficiency the bound is chosen for.
double target_efficiency(const Model& m, const Eval& e) {
  const Direction u = binding_direction(m, e);
  return efficiency_along(e, u.u1, u.u2);
}

// The largest defining-equation error in standardized units: the centring
// sum relative to sum p W, and the second moment.
double equation_error(const Eval& e) {
  double err = std::fabs(e.F[0] / e.sw);
  const double v[4] = {std::fabs(e.F[1] / e.sw), std::fabs(e.F[2]), std::fabs(e.F[3]),
                       std::fabs(e.F[4])};
  for (double x : v) {
    if (!(x <= err)) err = x;  // a not-a-number wins
  }
  return err;
}

double squared_norm(const Eval& e) {
  double s = 0.0;
  for (int k = 0; k < 5; ++k) s += e.F[k] * e.F[k];
  return s;
}

// Solves J x = -F in place by Gaussian elimination with partial pivoting;
// false when J is singular to working precision.
bool solve5(const double* J, const double* rhs, double* x) {
  double a[5][6];
  double scale = 0.0;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 5; ++k) {
      a[i][k] = J[i * 5 + k];
      if (std::fabs(a[i][k]) > scale) scale = std::fabs(a[i][k]);
    }
    a[i][5] = rhs[i];
  }
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;
  for (int col = 0; col < 5; ++col) {
    int piv = col;
    for (int i = col + 1; i < 5; ++i) {
      if (std::fabs(a[i][col]) > std::fabs(a[piv][col])) piv = i;
    }
    if (!(std::fabs(a[piv][col]) > 1e-14 * scale)) return false;
    if (piv != col) {
      for (int k = 0; k < 6; ++k) {
        const double t = a[col][k];
        a[col][k] = a[piv][k];
        a[piv][k] = t;
      }
    }
    for (int i = col + 1; i < 5; ++i) {
      const double f = a[i][col] / a[col][col];
      for (int k = col; k < 6; ++k) a[i][k] -= f * a[col][k];
    }
  }
  for (int i = 4; i >= 0; --i) {
    double s = a[i][5];
    for (int k = i + 1; k < 5; ++k) s -= a[i][k] * x[k];
    x[i] = s / a[i][i];
  }
  for (int k = 0; k < 5; ++k) {
    if (!std::isfinite(x[k])) return false;
  }
  return true;
}

bool newton_step(const Eval& e, double* x) {
  const double rhs[5] = {-e.F[0], -e.F[1], -e.F[2], -e.F[3], -e.F[4]};
  return solve5(e.J, rhs, x);
}

// How the solution moves with the bound, from the implicit function theorem:
// dtheta/dc = -J^-1 dF/dc, and the total derivative of the efficiency of the
// mean det(Mt)^2 / (h' Q h), h = (m22, -m12): along the solutions Q = I
// throughout, and dMt/dc = dMt/dc at fixed theta + dMt/dtheta dtheta/dc,
// where dMt/dtheta has the first two rows of J weighted by t1 and by t2.
// False when J is singular.
bool sensitivity(const Model& m, double c, const Theta& th, const Eval& e, double* dth,
                 double* deff) {
  const CorrectionTerms terms = standardized_terms(c, th);
  double Fc[5] = {0, 0, 0, 0, 0};
  double Mc[4] = {0, 0, 0, 0};
  double JM[20] = {0};  // dMt/dtheta, rows (1,1), (1,2), (2,1), (2,2)
  for (int i = 0; i < m.n; ++i) {
    const Point& q = m.pts[i];
    const PointState ps = point_state(q, terms, m.weight);
    double D[5][2];
    point_jacobian(ps, c, m.weight, D);
    double fc[5];
    point_bound_slope(ps, c, m.weight, fc);
    for (int k = 0; k < 5; ++k) Fc[k] += q.p * fc[k];
    Mc[0] += q.p * fc[0] * q.t1;
    Mc[1] += q.p * fc[0] * q.t2;
    Mc[2] += q.p * fc[1] * q.t1;
    Mc[3] += q.p * fc[1] * q.t2;
    // Row (k, l) of dMt/dtheta: t_l times row k of D.
    const double rows[4][2] = {{D[0][0] * q.t1, D[0][1] * q.t1},
                               {D[0][0] * q.t2, D[0][1] * q.t2},
                               {D[1][0] * q.t1, D[1][1] * q.t1},
                               {D[1][0] * q.t2, D[1][1] * q.t2}};
    add_jacobian(rows, 4, q.p, ps.d1, ps.d2, JM);
  }
  finish_jacobian(th, 4, JM);
  const double rhs[5] = {-Fc[0], -Fc[1], -Fc[2], -Fc[3], -Fc[4]};
  if (!solve5(e.J, rhs, dth)) return false;
  double dM[4];
  for (int r = 0; r < 4; ++r) {
    dM[r] = Mc[r];
    for (int k = 0; k < 5; ++k) dM[r] += JM[r * 5 + k] * dth[k];
  }
  const double* M = e.Mt;
  const Direction u = binding_direction(m, e);
  const double q11 = e.F[2] + 1.0, q12 = e.F[3], q22 = e.F[4] + 1.0;
  const double h1 = u.u1 * M[3] - u.u2 * M[2], h2 = u.u2 * M[0] - u.u1 * M[1];
  const double dh1 = u.u1 * dM[3] - u.u2 * dM[2], dh2 = u.u2 * dM[0] - u.u1 * dM[1];
  const double det = M[0] * M[3] - M[1] * M[2];
  const double ddet = dM[0] * M[3] + M[0] * dM[3] - dM[1] * M[2] - M[1] * dM[2];
  const double quad = q11 * h1 * h1 + 2.0 * q12 * h1 * h2 + q22 * h2 * h2;
  const double dquad = 2.0 * (q11 * h1 + q12 * h2) * dh1 + 2.0 * (q12 * h1 + q22 * h2) * dh2;
  *deff =
      (u.u1 * u.u1 + u.u2 * u.u2) * (2.0 * det * ddet * quad - det * det * dquad) / (quad * quad);
  return std::isfinite(*deff);
}

Theta moved(const Theta& t, const double* x, double lambda) {
  return {t.b1 + lambda * x[0], t.b2 + lambda * x[1], t.B11 + lambda * x[2], t.B12 + lambda * x[3],
          t.B22 + lambda * x[4]};
}

// Newton's method at bound c from *th. On success *th holds the solution,
// *out its evaluation; *iters counts the steps.
bool solve_at(const Model& m, double c, const Control& ctl, Theta* th, Eval* out, int* iters) {
  Theta cur = *th;
  // A start predicted along a slope may leave the positive diagonal, which
  // every solution keeps (and a loose tol would accept the start as it is).
  if (!(cur.B11 > 0.0) || !(cur.B22 > 0.0)) return false;
  Eval e;
  evaluate(m, c, cur, true, &e);
  double ss = squared_norm(e);
  bool polished = false;
  // Newton's method takes a few steps from a nearby solution; a solve that
  // needs many more is far from one, and a nearer start serves better.
  const int maxit = ctl.maxit < kNewtonSteps ? ctl.maxit : kNewtonSteps;
  for (int it = 0; it < maxit; ++it) {
    const double err = equation_error(e);
    const bool done = err <= ctl.tol;
    // One more step polishes a solution just inside the tolerance; one far
    // inside needs none.
    if (done && (polished || !ctl.polish || err <= 1e-3 * ctl.tol)) break;
    double x[5];
    if (!newton_step(e, x)) {
      if (done) break;
      return false;
    }
    ++*iters;
    double lambda = 1.0;
    bool accepted = false;
    Eval trial;
    for (int half = 0; half < 40; ++half, lambda *= 0.5) {
      const Theta t = moved(cur, x, lambda);
      if (!(t.B11 > 0.0) || !(t.B22 > 0.0)) continue;
      evaluate(m, c, t, true, &trial);
      const double sn = squared_norm(trial);
      if (sn < (1.0 - 1e-4 * lambda) * ss) {
        cur = t;
        ss = sn;
        accepted = true;
        break;
      }
      if (done) break;  // a polishing step that does not help is not taken
    }
    if (accepted) e = trial;
    if (done) {
      polished = true;
      break;
    }
    if (!accepted) return false;
  }
  if (!(equation_error(e) <= ctl.tol)) return false;
  *th = cur;
  *out = e;
  return true;
}

// The solution at c_to from the solution th at c_from: first in one step,
// then in steps along log c that halve on failure.
bool track(const Model& m, double c_from, double c_to, const Control& ctl, Theta* th, Eval* out,
           int* iters) {
  double c = c_from;
  Theta cur = *th;
  double step = std::log(c_to / c_from);
  const double smallest = std::fabs(step) * kTrackShrink;
  while (c != c_to) {
    const double rest = std::log(c_to / c);
    const double cn = std::fabs(rest) <= std::fabs(step) ? c_to : c * std::exp(step);
    Theta t = cur;
    if (solve_at(m, cn, ctl, &t, out, iters)) {
      c = cn;
      cur = t;
      step *= 2.0;
    } else {
      step *= 0.5;
      if (std::fabs(step) < smallest) return false;
    }
  }
  *th = cur;
  return true;
}

// ---- one node -------------------------------------------------------------

struct Solution {
  double c;
  Theta th;
  double eff;
  bool ok;
  bool slope;     // dth and deff hold
  double dth[5];  // dtheta/dc
  double deff;    // d eff/dc
};

// The solution found at c, with its slope in c when that is known.
Solution solved(const Model& m, double c, const Theta& th, const Eval& e) {
  Solution s = {c, th, target_efficiency(m, e), true, false, {0, 0, 0, 0, 0}, 0.0};
  s.slope = sensitivity(m, c, th, e, s.dth, &s.deff);
  return s;
}

// A start at c predicted from a nearby solution along its slope.
Theta predicted(const Solution& near, double c) {
  if (!near.slope) return near.th;
  const double h = c - near.c;
  return {near.th.b1 + h * near.dth[0], near.th.b2 + h * near.dth[1], near.th.B11 + h * near.dth[2],
          near.th.B12 + h * near.dth[3], near.th.B22 + h * near.dth[4]};
}

struct NodeResult {
  Solution sol;
  int status;
  int iters;
};

// The largest |psi|/c of the biweight: max x (1 - x^2)^2, at x^2 = 1/5,
// is 16/(25 sqrt 5).
constexpr double kBiweightPeak = 16.0 / (25.0 * 2.2360679774997896964);

// The biweight's top bound, in units of the largest |t|: its weights there
// are at least (1 - 1/64)^2 = 0.97, and maximum likelihood is a close start.
constexpr double kBiweightTop = 8.0;

// A target above the biweight's efficiency at the top raises the top by this
// factor, so many times at most.
constexpr double kTopRaise = 4.0;
constexpr int kTopRaises = 8;

// The bound from which the path of solutions comes down: above the largest
// |t| every Huber weight is 1 and maximum likelihood solves the equations;
// no finite bound gives every biweight weight 1.
double top_bound(const Model& m, double c_floor) {
  if (m.weight == kBiweight) return std::fmax(kBiweightTop * m.zmax, c_floor * 1.5);
  return std::fmax(m.zmax * (1.0 + 1e-8), c_floor * 1.5);
}

// The solution at c on the path from maximum likelihood at the top bound
// ml_c, *th holding maximum likelihood on entry; for the biweight the path
// starts at the solution at ml_c, near maximum likelihood.
bool from_top(const Model& m, double c, double ml_c, const Control& ctl, Theta* th, Eval* e,
              int* iters) {
  if (c >= ml_c) return solve_at(m, c, ctl, th, e, iters);
  if (m.weight == kBiweight && !solve_at(m, ml_c, ctl, th, e, iters)) return false;
  return track(m, ml_c, c, ctl, th, e, iters);
}

// The solution at c, from a nearby one when given, otherwise (or when that
// fails) from maximum likelihood at the bound ml_c.
Solution solution_at(const Model& m, double c, const Solution* near, double ml_c, double c_floor,
                     const Control& ctl, int* iters, bool quick = false) {
  Solution s = {c, kMaxLikelihood, 0.0, false};
  if (!(c > c_floor)) return s;
  Eval e;
  if (near != nullptr && near->ok) {
    // From the prediction along the nearby solution's slope, then from the
    // nearby solution itself, then along the path from it in steps.
    Theta t = predicted(*near, c);
    if (solve_at(m, c, ctl, &t, &e, iters)) return solved(m, c, t, e);
    t = near->th;
    if (near->slope && solve_at(m, c, ctl, &t, &e, iters)) return solved(m, c, t, e);
    // The bisection for the smallest bound moves by ever smaller steps from
    // a solution: a direct solve that fails there has found no solution.
    if (quick) return s;
    t = near->th;
    if (track(m, near->c, c, ctl, &t, &e, iters)) return solved(m, c, t, e);
    // From close by, the path from maximum likelihood ends on the same
    // branch: what failed from there fails from the top too.
    if (std::fabs(std::log(c / near->c)) < kNearStep) return s;
  }
  Theta t = kMaxLikelihood;
  if (from_top(m, c, ml_c, ctl, &t, &e, iters)) return solved(m, c, t, e);
  return s;
}

// The bound where the efficiency reaches the target by Newton's step from
// the solution s, kept within a factor 2 of s.c; `fallback` without a slope.
double newton_bound(const Solution& s, double tau, double fallback, double at) {
  if (!s.ok || !s.slope || !(s.deff > 0.0)) return fallback;
  double cn = at - (s.eff - tau) / s.deff;
  if (!(cn > 0.5 * at)) cn = 0.5 * at;
  if (!(cn < 2.0 * at)) cn = 2.0 * at;
  return cn;
}

// No bound at or below this one has terms, whatever the node: sqrt(2) for
// the Huber weight (|psi| <= c), sqrt(2)/kBiweightPeak for the biweight.
double smallest_bound(int weight) {
  return weight == kBiweight ? std::sqrt(2.0) / kBiweightPeak : std::sqrt(2.0);
}

// Below this bound no terms exist (see host/obre.cpp): sqrt(2), or
// sqrt(2 pk/(1 - pk)) with pk the largest probability, for the Huber
// weight; the biweight's |psi| <= kBiweightPeak c divides both by the peak.
double bound_floor(const Model& m) {
  const double pk = m.pmax;
  double c_floor = std::sqrt(2.0);
  if (pk < 1.0 && 2.0 * pk / (1.0 - pk) > 2.0) c_floor = std::sqrt(2.0 * pk / (1.0 - pk));
  return m.weight == kBiweight ? c_floor / kBiweightPeak : c_floor;
}

// The smallest bound that reaches the target efficiency, or the smallest
// bound with a solution when that already exceeds it.
NodeResult target_node(const Model& m, const Control& ctl_in, const Solution* start) {
  // The search solves without polishing; the node's own solve polishes.
  Control ctl = ctl_in;
  ctl.polish = false;
  NodeResult r = {{0.0, kMaxLikelihood, 0.0, false}, kSolved, 0};
  const double pk = m.pmax;
  const double c_floor = bound_floor(m);
  if (!(pk < 1.0)) {
    r.status = kSingular;
    return r;
  }
  double ml_c = top_bound(m, c_floor);
  int raised = 0;
  const double tau = ctl.efficiency;
  // A first solution: at the neighbour's bound, or at the top.
  Solution hi = {0.0, kMaxLikelihood, 0.0, false};
  // The neighbour gives only its bound: at small bounds the equations have
  // other solutions besides the one that continues maximum likelihood, and
  // a start from the neighbour's terms can land on one of them, so the path
  // always comes down from the top.
  if (start != nullptr && start->ok && start->c > c_floor && start->c < ml_c) {
    hi = solution_at(m, start->c, nullptr, ml_c, c_floor, ctl, &r.iters);
  }
  if (!hi.ok) hi = solution_at(m, ml_c, nullptr, ml_c, c_floor, ctl, &r.iters);
  if (!hi.ok) {
    r.status = kNoSolution;
    return r;
  }
  Solution lo = {c_floor, kMaxLikelihood, 0.0, false};  // below the target or no solution
  bool lo_known = false;
  // Bracket: walk down while the target is reached, up while it is not.
  double factor = start != nullptr && start->ok ? 1.05 : 2.0;
  if (hi.eff < tau) {
    lo = hi;
    lo_known = true;
    for (int step = 0;; ++step) {
      // Newton's step aims a little beyond the target, so that the walk
      // ends above it rather than creeping up to it.
      double cn = newton_bound(lo, tau, lo.c * factor, lo.c);
      cn += kOvershoot * (cn - lo.c);
      cn = std::fmin(step < kWalkSteps ? cn : ml_c, ml_c);
      Solution s = solution_at(m, cn, &lo, ml_c, c_floor, ctl, &r.iters);
      if (s.ok && s.eff >= tau) {
        hi = s;
        break;
      }
      if (s.ok) lo = s;
      if (cn >= ml_c && s.ok && m.weight == kBiweight && raised < kTopRaises) {
        // The biweight's top falls short of the target: a higher top.
        ml_c *= kTopRaise;
        ++raised;
        continue;
      }
      if (cn >= ml_c) {  // the Huber top always reaches it; only a failure gets here
        r.status = kNoSolution;
        return r;
      }
      factor *= 2.0;
    }
  } else {
    for (int step = 0;; ++step) {
      double cn = newton_bound(hi, tau, hi.c / factor, hi.c);
      cn -= kOvershoot * (hi.c - cn);
      cn = std::fmax(cn, std::sqrt(hi.c * c_floor));
      if (step >= kWalkSteps || hi.eff - tau <= kTargetClose) {
        r.sol = hi;
        return r;
      }
      if (cn - c_floor <= ctl.floor_tol * cn) break;  // lo stays at the bound without a solution
      Solution s = solution_at(m, cn, &hi, ml_c, c_floor, ctl, &r.iters);
      if (!s.ok) {
        lo = s;
        break;
      }
      if (s.eff < tau) {
        lo = s;
        lo_known = true;
        break;
      }
      hi = s;
      factor *= 2.0;
    }
  }
  // Without a solution at lo: bisect for the smallest bound with one, until
  // the target turns out to be reachable inside the bracket.
  while (!lo_known) {
    const double mid = 0.5 * (lo.c + hi.c);
    // (A width below the spacing of the doubles ends the bisection too.)
    if (hi.c - lo.c <= ctl.floor_tol * hi.c || !(mid > lo.c && mid < hi.c)) {
      r.sol = hi;
      r.status = kAtFloor;
      return r;
    }
    Solution s =
        solution_at(m, mid, &hi, ml_c, c_floor, ctl, &r.iters, hi.c - lo.c < kQuickWidth * hi.c);
    if (!s.ok) {
      lo = s;
    } else if (s.eff < tau) {
      lo = s;
      lo_known = true;
    } else {
      hi = s;
    }
  }
  // Regula falsi (Illinois) on eff_mu(c) - target over [lo, hi].
  double flo = lo.eff - tau;
  double fhi = hi.eff - tau;
  int side = 0;
  const Solution* last = &hi;
  for (int it = 0; it < 200 && hi.c - lo.c > kTargetWidth * hi.c && fhi > kTargetClose; ++it) {
    // Newton's step from the last solution when it stays inside the
    // bracket, otherwise the Illinois step.
    double cn = newton_bound(*last, tau, -1.0, last->c);
    if (!(cn > lo.c && cn < hi.c)) cn = hi.c - fhi * (hi.c - lo.c) / (fhi - flo);
    if (!(cn > lo.c && cn < hi.c)) cn = 0.5 * (lo.c + hi.c);
    const Solution* near = (cn - lo.c < hi.c - cn) ? &lo : &hi;
    Solution s = solution_at(m, cn, near, ml_c, c_floor, ctl, &r.iters);
    const Solution* other = near == &lo ? &hi : &lo;
    if (!s.ok && other->ok) s = solution_at(m, cn, other, ml_c, c_floor, ctl, &r.iters);
    if (!s.ok) {
      // A hole in the solutions inside the bracket: count it as too small.
      s.eff = -1.0;
    }
    const double fs = s.eff - tau;
    if (fs >= 0.0) {
      hi = s;
      fhi = fs;
      if (side == 1) flo *= 0.5;
      side = 1;
      last = &hi;
    } else {
      if (s.ok) {
        lo = s;
      } else {
        lo.c = s.c;
        lo.ok = false;
        lo.slope = false;
      }
      flo = fs;
      if (side == -1) fhi *= 0.5;
      side = -1;
      last = &lo;
    }
  }
  r.sol = hi;
  // The bracket closed on a hole in the solutions, not on the target: the
  // steep end of the branch near the smallest bound, where the efficiency
  // falls within a relative 1e-5 of the bound; what is left above the hole
  // is the floor. Between two solutions it is a jump of the efficiency.
  if (!(std::fabs(hi.eff - tau) <= kTargetMiss)) r.status = lo.ok ? kTargetMissed : kAtFloor;
  return r;
}

NodeResult fixed_node(const Model& m, double c, const Control& ctl_in, const Solution* start) {
  Control ctl = ctl_in;
  ctl.polish = false;
  NodeResult r = {{c, kMaxLikelihood, 0.0, false}, kSolved, 0};
  const double ml_c = std::fmax(top_bound(m, smallest_bound(m.weight)), c);
  (void)start;  // the path comes down from the top, as in target_node
  Solution s = solution_at(m, c, nullptr, ml_c, smallest_bound(m.weight), ctl, &r.iters);
  r.sol = s;
  if (!s.ok) r.status = kNoSolution;
  return r;
}

// ---- the column -----------------------------------------------------------

struct Column {
  double mu;
  const double* alpha;
  int na;
  const double* bound;  // null for the target
  int nbound;
  double* c;
  double *a11, *a12, *a22, *v1, *v2;
  double* eff;        // of the mean (the target's)
  double* eff_alpha;  // of the dispersion
  int* status;
  int* iter;
  int* support;
};

// Newton steps on eff_mu(c) = target over the whole support at most, each from
// the last.
constexpr int kRefineSteps = 8;

// A step of the refinement moves the bound by at most this much (relative):
// the binned support's bound is that close to the whole support's.
constexpr double kRefineReach = 0.05;

// The node over the whole support m, from its solution r over the binned
// support: the same bound with a given one, otherwise Newton's method on
// eff_mu(c) - target from the binned bound (eff_mu is smooth there, and the binned
// bound is within about 1e-4 of the node's). A node at the floor keeps its
// bound where that lies within floor_tol of the floor of m, below which no
// bound has a solution. False when a solve fails, a step goes out of reach,
// the steps do not settle or the floor is not that close: the node is then
// searched over m afresh.
bool refined_node(const Model& m, const NodeResult& r, bool target, const Control& ctl_in,
                  NodeResult* out) {
  Control ctl = ctl_in;
  ctl.polish = false;
  const double tau = ctl.efficiency;
  const bool at_floor = target && r.status == kAtFloor;
  if (target && r.status != kSolved && !at_floor) return false;
  if (at_floor && !(r.sol.c - bound_floor(m) <= ctl.floor_tol * r.sol.c)) return false;
  int iters = r.iters;
  Theta th = r.sol.th;
  Eval e;
  if (!solve_at(m, r.sol.c, ctl, &th, &e, &iters)) return false;
  Solution s = solved(m, r.sol.c, th, e);
  if (at_floor) {
    if (!(s.eff >= tau)) return false;
    *out = {s, kAtFloor, iters};
    return true;
  }
  for (int k = 0; target && !(std::fabs(s.eff - tau) <= kTargetClose); ++k) {
    if (k == kRefineSteps || !s.slope || !(s.deff > 0.0)) return false;
    const double cn = s.c - (s.eff - tau) / s.deff;
    if (!(std::fabs(cn - s.c) <= kRefineReach * s.c)) return false;
    Theta t = predicted(s, cn);
    if (!solve_at(m, cn, ctl, &t, &e, &iters)) {
      t = s.th;
      if (!solve_at(m, cn, ctl, &t, &e, &iters)) return false;
    }
    s = solved(m, cn, t, e);
  }
  *out = {s, kSolved, iters};
  return true;
}

// The two supports of a column: the node's own (up to max_support points)
// and, for the search of its bound, the same binned to kSearchPoints.
struct ColumnWork {
  Work whole, search;
};

// Scratch for the longest support of the column's nodes; false when it could
// not be obtained.
bool column_scratch(const double* alpha, int na, double mu, const Control& ctl, ColumnWork* w) {
  std::size_t whole = 0;
  for (int i = 0; i < na; ++i) {
    const std::size_t k =
        support_points(support_counts(support_ends(mu, alpha[i], ctl.eps)), ctl.max_support);
    if (k > whole) whole = k;
  }
  const std::size_t search =
      whole < static_cast<std::size_t>(kSearchPoints) ? 0 : static_cast<std::size_t>(kSearchPoints);
  // (A column whose every support is unusable still gets one point.)
  if (whole == 0) whole = 1;
  return w->whole.pts.reset(whole) && w->whole.y.reset(whole) && w->whole.p.reset(whole) &&
         w->whole.knots.reset(whole) && w->search.pts.reset(search) && w->search.y.reset(search) &&
         w->search.p.reset(search) && w->search.knots.reset(search);
}

// Holds all the scratch; returns before any R error is raised.
int build_column(const Column& col, const Control& ctl) {
  ColumnWork w;
  if (!column_scratch(col.alpha, col.na, col.mu, ctl, &w)) return kNoMemory;
  Solution prev = {0.0, kMaxLikelihood, 0.0, false};
  for (int i = 0; i < col.na; ++i) {
    if (user_interrupted()) return kInterrupted;
    Model m = {nullptr, 0, 0.0, 0.0, 0.0, 0.0, 0.0, ctl.weight};
    const int ms = node_model(col.mu, col.alpha[i], ctl, ctl.max_support, &w.whole, &m);
    col.support[i] = ms == kNoSupport ? 0 : m.n;
    col.iter[i] = 0;
    NodeResult r = {{NA_REAL, kMaxLikelihood, NA_REAL, false}, ms, 0};
    const Solution* start = prev.ok ? &prev : nullptr;
    const double cb = col.bound == nullptr ? NA_REAL : col.bound[col.nbound == 1 ? 0 : i];
    auto search = [&](const Model& over) {
      return col.bound == nullptr ? target_node(over, ctl, start)
                                  : fixed_node(over, cb, ctl, start);
    };
    if (ms == kSolved) {
      // A long support: the bound is searched for over the binned support,
      // and the terms then solved over the node's own from there.
      Model coarse = {nullptr, 0, 0.0, 0.0, 0.0, 0.0, 0.0, ctl.weight};
      int nc = 0;
      const bool two_stage =
          m.n > kSearchPoints &&
          search_support(w.whole, m.n, support_ends(col.mu, col.alpha[i], ctl.eps), &w.search,
                         &nc) &&
          support_model(col.mu, col.alpha[i], nc, &w.search, &coarse) == kSolved;
      bool done = false;
      if (two_stage) {
        const NodeResult rc = search(coarse);
        done = rc.sol.ok && refined_node(m, rc, col.bound == nullptr, ctl, &r);
        if (!done) r.iters = rc.iters;
      }
      if (!done) {
        const int before = r.iters;
        r = search(m);
        r.iters += before;
      }
    }
    double eff_alpha = NA_REAL;
    double eff_mu = NA_REAL;
    if (r.sol.ok) {
      // The final solve, polished, at the node's bound.
      Theta t = r.sol.th;
      Eval e;
      if (solve_at(m, r.sol.c, ctl, &t, &e, &r.iters)) {
        r.sol.th = t;
        r.sol.eff = target_efficiency(m, e);
      } else {
        evaluate(m, r.sol.c, r.sol.th, false, &e);
      }
      eff_mu = efficiency_of(e);
      eff_alpha = efficiency_alpha(m, e);
    }
    col.status[i] = r.status;
    col.iter[i] = r.iters;
    if (r.status == kSolved || r.status == kAtFloor || r.status == kTargetMissed) {
      const Theta& t = r.sol.th;
      // A = B L and a = L^-1 b.
      col.c[i] = r.sol.c;
      col.a11[i] = t.B11 * m.l1;
      col.a12[i] = t.B11 * m.l2 + t.B12 * m.l3;
      col.a22[i] = t.B22 * m.l3;
      col.v2[i] = t.b2 / m.l3;
      col.v1[i] = (t.b1 - m.l2 * col.v2[i]) / m.l1;
      col.eff[i] = eff_mu;
      col.eff_alpha[i] = eff_alpha;
      prev = r.sol;
    } else {
      col.c[i] = col.a11[i] = col.a12[i] = col.a22[i] = col.v1[i] = col.v2[i] = NA_REAL;
      col.eff[i] = col.eff_alpha[i] = NA_REAL;
      prev.ok = false;
    }
  }
  return kColumnDone;
}

bool in_range(double x, double lo, double hi) { return x >= lo && x <= hi; }

// What is wrong with the arguments of a column, or null. Ranges are checked
// before any conversion to int.
const char* column_problem(double mu, const double* alpha, int na, const double* bound, int nbound,
                           const double* control) {
  if (!(mu > 0.0) || !std::isfinite(mu)) return "'mu' must be positive and finite";
  for (int i = 0; i < na; ++i) {
    if (!(alpha[i] >= 0.0) || !std::isfinite(alpha[i])) {
      return "'alpha' must be non-negative and finite";
    }
  }
  const bool target = nbound == 1 && std::isnan(bound[0]);
  if (!target) {
    for (int i = 0; i < nbound; ++i) {
      if (!(bound[i] > 0.0) || !std::isfinite(bound[i])) {
        return "'bound' must be positive and finite";
      }
    }
  }
  if (target && !(control[0] > 0.0 && control[0] < 1.0)) {
    return "'efficiency' must lie in (0, 1)";
  }
  if (!(control[1] > 0.0 && control[1] < 0.01)) return "'eps' must lie in (0, 0.01)";
  if (!in_range(control[2], 100.0, 1e7)) return "'max_support' must lie in 100..1e7";
  if (!(control[3] > 0.0) || !std::isfinite(control[3])) return "'tol' must be positive";
  if (!in_range(control[4], 1.0, 1e6)) return "'maxit' must lie in 1..1e6";
  if (!(control[5] > 0.0 && control[5] <= 0.1)) return "'floor_tol' must lie in (0, 0.1]";
  if (!(control[6] >= 0.0 && control[6] < kWeightKinds && control[6] == std::floor(control[6]))) {
    return "'weight' must be a weight code 0 (Huber) or 1 (biweight)";
  }
  return nullptr;
}

// The control of checked arguments: efficiency, eps, max_support, tol,
// maxit, floor_tol, weight.
Control make_control(const double* control, bool target) {
  return {target ? control[0] : std::nan(""),
          control[1],
          static_cast<int>(control[2]),
          std::fmax(control[3], kTolFloor),
          static_cast<int>(control[4]),
          control[5],
          true,
          static_cast<int>(control[6])};
}

}  // namespace
}  // namespace vestrano
