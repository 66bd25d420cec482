// vestrano benchmarks: the routines computed as their formulas read, as the
// baseline that the library's kernels are timed against.
//
// Every dispersion score sums its trunc(y - 1) terms j/(alpha j + 1) in its own
// loop, and every observation forms u = alpha mu + 1, log(u)/alpha^2 and
// 1/alpha again (one score call per count, as the equations are written).
// The arithmetic and its order are the library's, so both give the same
// doubles; only the amount of work differs. Compiled at benchmark time with
// R CMD SHLIB into a temporary directory and loaded as "vestranoplain"; it is
// never part of the package. Names carry a "plain_" prefix and keep the
// library's argument lists. No messages are printed: the solvers return
// their failure values silently.
#pragma STDC FP_CONTRACT OFF
#pragma GCC optimize("fp-contract=off")

#include <R_ext/Arith.h>
#include <Rmath.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Cutoff handed to plain_sb1_ by every solver equation here; a dispersion score no larger than
// this in magnitude becomes exactly 0.
constexpr double kTol = 4.930381e-32;

// S(m) for the count y, summed term by term; counts with more terms than an
// int holds use the digamma identity, an infinite count gives NaN.
double count_sum(double y, double alpha) {
  // The negated test sends a NaN count here too, not just counts below 2, whose sum has no terms.
  if (!(y >= 2.0)) return 0.0;
  // A count of 5 gives t = 4, so the loop adds the terms for j = 1 to 4.
  const double t = std::trunc(y - 1.0);
  if (t > 2147483647.0) {
    if (!std::isfinite(t)) return R_NaN;
    const double k2 = 1.0 / alpha;
    // Each term equals 1/alpha - 1/(alpha^2 (j + 1/alpha)), and the sum of 1/(j + 1/alpha) over j
    // = 1..t is the difference of the two digammas.
    return t / alpha - (Rf_digamma(t + 1.0 + k2) - Rf_digamma(1.0 + k2)) / (alpha * alpha);
  }
  // m can equal the largest int, so an int counter would overflow on the increment that should end
  // the loop.
  const long long m = static_cast<long long>(t);
  double s = 0.0;
  for (long long j = 1; j <= m; ++j) {
    const double dj = static_cast<double>(j);
    s += dj / (alpha * dj + 1.0);
  }
  return s;
}

// Correction terms at one point: the bound c, a 2 x 2 matrix stored by columns (11, 21, 12, 22),
// and the centring vector subtracted from the two scores.
struct Terms {
  double c, amat[4], avec[2];
};

// Borrowed view of the grid and its seven tables; nothing is copied, so the caller's arrays must
// outlive it. Each table is na by nm and column-major, with alpha running down the rows.
struct GridArgs {
  double alo, ahi, mlo, mhi;
  const double* agrid;
  int na;
  const double* mgrid;
  int nm;
  const double* tab[7];
};

// Finds the 1-based pair of nodes around v. Outside the range both indices name the same end node,
// and a NaN gives node 1 twice; ftitp1 reads equal indices as "do not interpolate along this
// axis". An inside value needs n >= 2 and hi > lo.
void axis(double v, double lo, double hi, int n, int* i1, int* i2) {
  if (v < lo) {
    *i1 = *i2 = 1;
  } else if (v > hi) {
    *i1 = *i2 = n;
  } else if (v >= lo && v <= hi) {
    // Assumes evenly spaced nodes: with n = 5 on [0, 2], v = 0.7 gives 1.4, cut to 1, hence nodes
    // 2 and 3.
    int k = static_cast<int>(static_cast<double>(n - 1) * (v - lo) / (hi - lo));
    // v equal to hi gives k = n - 1, whose right node would be n + 1; stepping back uses the last
    // cell instead.
    if (k > n - 2) k = n - 2;
    *i1 = k + 1;
    *i2 = k + 2;
  } else {
    *i1 = *i2 = 1;
  }
}

// The point is ordered (mu, alpha), but the cell holds the alpha pair first and then the mu pair.
// Status 0 means inside; 1 and 2 are alpha below and above, 3 and 4 the same for mu. The mu tests
// run last, so they overwrite an alpha status.
int locate(const double* pt, const GridArgs& g, int cell[4]) {
  axis(pt[1], g.alo, g.ahi, g.na, &cell[0], &cell[1]);
  axis(pt[0], g.mlo, g.mhi, g.nm, &cell[2], &cell[3]);
  int stat = 0;
  if (pt[1] < g.alo) stat = 1;
  if (pt[1] > g.ahi) stat = 2;
  // Only NaN differs from itself; it is reported as below the grid, matching the node 1 that axis
  // picks.
  if (!(pt[1] == pt[1])) stat = 1;
  if (pt[0] < g.mlo) stat = 3;
  if (pt[0] > g.mhi) stat = 4;
  if (!(pt[0] == pt[0])) stat = 3;
  return stat;
}

// One table's bilinear value in the cell (the single-table lookup).
double ftitp1(const double* pt, const double* tab, const int cell[4], const GridArgs& g) {
  const int ia1 = cell[0], ia2 = cell[1], im1 = cell[2], im2 = cell[3];
  auto T = [&](int i, int j) {
    return tab[static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * g.na];
  };
  const double a1 = g.agrid[ia1 - 1], a2 = g.agrid[ia2 - 1];
  const double m1 = g.mgrid[im1 - 1], m2 = g.mgrid[im2 - 1];
  const double alpha = pt[1], mu = pt[0];
  // The clamped cases must come before the general formula, because equal indices make a node
  // distance zero. One clamped axis leaves linear interpolation along the other, and two leave a
  // single table entry.
  if (ia1 == ia2 && im1 == im2) return T(ia1, im1);
  if (im1 == im2) return T(ia1, im1) + (alpha - a1) * (T(ia2, im1) - T(ia1, im1)) / (a2 - a1);
  if (ia1 == ia2) return T(ia1, im1) + (mu - m1) * (T(ia1, im2) - T(ia1, im1)) / (m2 - m1);
  // Each corner is weighted by the area of the rectangle opposite it. With alpha halfway and mu a
  // quarter of the way across, the weights after division are 0.375, 0.375, 0.125 and 0.125.
  const double s = T(ia1, im1) * (a2 - alpha) * (m2 - mu) + T(ia2, im1) * (alpha - a1) * (m2 - mu) +
                   T(ia1, im2) * (a2 - alpha) * (mu - m1) + T(ia2, im2) * (alpha - a1) * (mu - m1);
  const double d = (a2 - a1) * (m2 - m1);
  return d != 0.0 ? s / d : s;
}

Terms terms_in(const double* pt, const int cell[4], const GridArgs& g) {
  Terms t;
  t.c = ftitp1(pt, g.tab[0], cell, g);
  // The tables arrive as 11, 12, 21, 22 while amat is stored by columns, so the middle two swap
  // places.
  t.amat[0] = ftitp1(pt, g.tab[1], cell, g);
  t.amat[2] = ftitp1(pt, g.tab[2], cell, g);
  t.amat[1] = ftitp1(pt, g.tab[3], cell, g);
  t.amat[3] = ftitp1(pt, g.tab[4], cell, g);
  t.avec[0] = ftitp1(pt, g.tab[5], cell, g);
  t.avec[1] = ftitp1(pt, g.tab[6], cell, g);
  return t;
}

struct Weighted {
  double d1, d2, weight;
};

// Centres the scores, multiplies them by the matrix and caps the length of the result at c: with c
// = 2 and z = (3, 4) the weight is 2/5 = 0.4.
Weighted weight_of(const double s[2], const Terms& t) {
  const double d1 = s[0] - t.avec[0];
  const double d2 = s[1] - t.avec[1];
  const double z1 = t.amat[0] * d1 + t.amat[2] * d2;
  const double z2 = t.amat[1] * d1 + t.amat[3] * d2;
  const double ratio = t.c / std::sqrt(z1 * z1 + z2 * z2);
  // Written so that a ratio that is infinite or NaN gives full weight 1.
  return {d1, d2, ratio < 1.0 ? ratio : 1.0};
}

GridArgs grid_args(const double* alo, const double* ahi, const double* mlo, const double* mhi,
                   const double* agrid, const int* na, const double* mgrid, const int* nm,
                   const double* tc, const double* tm11, const double* tm12, const double* tm21,
                   const double* tm22, const double* tv1, const double* tv2) {
  // Positional initialisation: this order must follow the fields of GridArgs and the table numbers
  // used in terms_in.
  return {*alo, *ahi, *mlo, *mhi, agrid, *na, mgrid, *nm, {tc, tm11, tm12, tm21, tm22, tv1, tv2}};
}

// Scan for a sign change, then regula falsi in the first bracket. ml = true:
// iteration limit before convergence, no further rules; ml = false: the
// robust rules (convergence first, give up on equal end values and on more
// than 2 nscan flagged evaluations).
template <class F>
void bracket(F&& eval, double afirst, double alast, int nscan, double tol, int maxit, bool ml,
             double* alpha, int* iter) {
  // Counts flagged evaluations over the scan as well as the iteration; it is not reset between
  // them.
  long long flagged = 0;
  auto ev = [&](double x) {
    bool flag = false;
    const double v = eval(x, &flag);
    if (flag) ++flagged;
    return v;
  };
  *iter = 0;
  // nscan points make nscan - 1 steps: from 1 to 5 with nscan = 5 the step is 1. With nscan = 1
  // the loop below does not run and the search ends as a failure.
  const double step = (alast - afirst) / static_cast<double>(nscan - 1);
  double a = afirst, fa = ev(a), b = a, fb = fa;
  bool found = false;
  for (int k = 1; k <= nscan - 1; ++k) {
    b = a + step;
    fb = ev(b);
    // An exact zero at either end counts as a bracket; a NaN product does not, so the scan moves
    // on.
    if (fa * fb <= 0.0) {
      found = true;
      break;
    }
    // The right end becomes the next left end with its value, so no scan point is evaluated twice.
    a = b;
    fa = fb;
  }
  // Two zero ends are refused because the chord below would divide by fb - fa = 0.
  if (!found || (fa == 0.0 && fb == 0.0)) {
    *alpha = -999.0;
    *iter = -1;
    return;
  }
  for (;;) {
    // Where the chord through the two ends crosses zero: ends 1 and 3 with values -1 and 3 give r
    // = 1.5.
    const double r = (a * fb - b * fa) / (fb - fa);
    const double fr = ev(r);
    if (ml) {
      // Reaching the limit also returns the latest r, so a stored alpha alone does not prove
      // convergence. iter counts interval updates and is 0 when the first r is accepted.
      if (*iter >= maxit || std::fabs(fr) < tol) {
        *alpha = r;
        return;
      }
    } else {
      if (std::fabs(fr) < tol || *iter >= maxit) {
        *alpha = r;
        return;
      }
    }
    // Keeps the part of the interval that still holds the sign change.
    if (fa * fr <= 0.0) {
      b = r;
      fb = fr;
    } else {
      a = r;
      fa = fr;
    }
    *iter = *iter + 1;
    if (!ml && (flagged > 2LL * nscan || fa == fb)) {
      *alpha = -999.0;
      *iter = -1;
      return;
    }
  }
}

}  // namespace

extern "C" {

// Fills column one of sc with mean scores and column two, ldsc entries further on, with dispersion
// scores. mu and alpha must be nonzero, as both are divisors. With n <= 0, sc is left untouched.
void plain_sb1_(const double* y, const int* n, const double* mu, const double* alpha, double* sc,
                const int* ldsc, const double* tol) {
  if (*n <= 0) return;
  const double a = *alpha;
  const double u = a * *mu + 1.0;
  const double k1 = std::log(u) * (1.0 / (a * a));
  const double k2 = 1.0 / a;
  for (int i = 0; i < *n; ++i) {
    const double yi = y[i];
    // Algebraically (y - mu)/(mu u): y = 3, mu = 2, alpha = 0.5 gives u = 2 and 1.5 - 1.25 = 0.25.
    // Rearranging it could change the rounding.
    sc[i] = yi / *mu - (a * yi + 1.0) / u;
    const double s2 = (count_sum(yi, a) + k1) - ((yi + k2) * *mu) / u;
    // A NaN score fails this comparison too and is stored as 0.
    sc[i + *ldsc] = std::fabs(s2) > *tol ? s2 : 0.0;
  }
}

void plain_eqalfaml_(const double* alpha, const double* y, const double* mu, const int* idx,
                     const int* n, const int* /*nmu*/, double* f) {
  const int one = 1;
  *f = 0.0;
  for (int i = 0; i < *n; ++i) {
    double sc[2];
    // With ldsc = 1 the two scores of the single count sit side by side, the dispersion score in
    // sc[1].
    plain_sb1_(&y[i], &one, &mu[idx[i] - 1], alpha, sc, &one, &kTol);
    *f = *f + sc[1];
  }
}

void plain_rgfleqml_(const double* rhs, const double* afirst, const double* alast, const int* nscan,
                     const double* tol, const int* maxit, const double* y, const double* mu,
                     const int* idx, const int* n, const int* nmu, double* alpha, int* iter) {
  // The flag is left unset, since no table is looked up here.
  auto F = [&](double a, bool*) {
    double f;
    plain_eqalfaml_(&a, y, mu, idx, n, nmu, &f);
    return f - *rhs;
  };
  bracket(F, *afirst, *alast, *nscan, *tol, *maxit, true, alpha, iter);
}

void plain_eqalpha_(const double* alpha, const double* y, const double* mu, const int* idx,
                    const int* n, const int* nmu, const double* alo, const double* ahi,
                    const double* mlo, const double* mhi, const double* agrid, const int* na,
                    const double* mgrid, const int* nm, const double* tc, const double* tm11,
                    const double* tm12, const double* tm21, const double* tm22, const double* tv1,
                    const double* tv2, const double* w, double* f, const int* /*iwarn*/,
                    int* stat) {
  const GridArgs g =
      grid_args(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  // Terms depend only on the row's mean and on alpha, so they are looked up once per row and
  // shared by the observations that idx maps to it.
  std::vector<Terms> rows(*nmu > 0 ? *nmu : 0);
  // stat is rewritten on each pass and ends as the last row's status; with no rows it keeps the
  // caller's value.
  for (int r = 0; r < *nmu; ++r) {
    const double pt[2] = {mu[r], *alpha};
    int cell[4];
    *stat = locate(pt, g, cell);
    rows[r] = terms_in(pt, cell, g);
  }
  const int one = 1;
  *f = 0.0;
  for (int i = 0; i < *n; ++i) {
    const int r = idx[i] - 1;
    double s[2];
    plain_sb1_(&y[i], &one, &mu[r], alpha, s, &one, &kTol);
    const Weighted h = weight_of(s, rows[r]);
    // The mean score affects f only through this weight; the sum itself takes the centred
    // dispersion score.
    const double t = h.weight * w[i];
    *f = *f + h.d2 * t;
  }
}

void plain_meqalpha_(const double* alpha, const double* y, const double* mu, const int* idx,
                     const int* n, const int* nmu, const void*, const void*, const void*,
                     const void*, const void*, const void*, const void*, const void*,
                     const double* rc, const double* rm11, const double* rm12, const double* rm21,
                     const double* rm22, const double* rv1, const double* rv2, const double* w,
                     double* f) {
  std::vector<Terms> rows(*nmu > 0 ? *nmu : 0);
  // The matrix entries are listed by columns, 11, 21, 12, 22, as weight_of expects. These terms
  // stay fixed while alpha changes only the scores.
  for (int r = 0; r < *nmu; ++r)
    rows[r] = {rc[r], {rm11[r], rm21[r], rm12[r], rm22[r]}, {rv1[r], rv2[r]}};
  const int one = 1;
  *f = 0.0;
  for (int i = 0; i < *n; ++i) {
    const int r = idx[i] - 1;
    double s[2];
    plain_sb1_(&y[i], &one, &mu[r], alpha, s, &one, &kTol);
    const Weighted h = weight_of(s, rows[r]);
    const double t = h.weight * w[i];
    *f = *f + h.d2 * t;
  }
}

void plain_rgfleq3_(const double* rhs, const double* afirst, const double* alast, const int* nscan,
                    const double* tol, const int* maxit, const double* y, const double* mu,
                    const int* idx, const int* n, const int* nmu, const double* alo,
                    const double* ahi, const double* mlo, const double* mhi, const double* agrid,
                    const int* na, const double* mgrid, const int* nm, const double* tc,
                    const double* tm11, const double* tm12, const double* tm21, const double* tm22,
                    const double* tv1, const double* tv2, const double* w, const int* iwarn,
                    double* alpha, int* iter) {
  // Passes the location status on to bracket, which gives up when too many evaluations are
  // flagged.
  auto F = [&](double a, bool* flag) {
    double f;
    int stat = 0;
    plain_eqalpha_(&a, y, mu, idx, n, nmu, alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12,
                   tm21, tm22, tv1, tv2, w, &f, iwarn, &stat);
    *flag = *nmu >= 1 && stat != 0;
    return f - *rhs;
  };
  bracket(F, *afirst, *alast, *nscan, *tol, *maxit, false, alpha, iter);
}

void plain_eq1eq2_(const double* alpha, const double* x, const double* y, const double* mu,
                   const double* fac, const double* aux, const int* idx, const int* n,
                   const int* nmu, const double* alo, const double* ahi, const double* mlo,
                   const double* mhi, const double* agrid, const int* na, const double* mgrid,
                   const int* nm, const double* tc, const double* tm11, const double* tm12,
                   const double* tm21, const double* tm22, const double* tv1, const double* tv2,
                   const double* w, double* wt, double* muo, double* faco, double* auxo,
                   double* ctr1, double* dctr1, double* dwt, double* eq1, double* eq2,
                   const int* /*iwarn*/, int* stat) {
  const GridArgs g =
      grid_args(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  // t holds the terms at the row's own mean; t1 and t2 hold them at the mean nodes m1 and m2, for
  // the difference quotients.
  struct Row {
    Terms t, t1, t2;
    double m1, m2;
  };
  std::vector<Row> rows(*nmu > 0 ? *nmu : 0);
  for (int r = 0; r < *nmu; ++r) {
    const double pt[2] = {mu[r], *alpha};
    int cell[4];
    *stat = locate(pt, g, cell);
    Row& row = rows[r];
    row.t = terms_in(pt, cell, g);
    // Widens a clamped mean cell to two distinct nodes: with nm = 5, (1, 1) becomes (1, 2) and (5,
    // 5) becomes (4, 5). This must follow the lookup of row.t, which would otherwise extrapolate
    // beyond the grid. It needs nm >= 2.
    if (cell[3] == 1) cell[3] = 2;
    if (cell[2] == *nm) cell[2] = *nm - 1;
    row.m1 = mgrid[cell[2] - 1];
    row.m2 = mgrid[cell[3] - 1];
    const double p1[2] = {row.m1, *alpha};
    const double p2[2] = {row.m2, *alpha};
    row.t1 = terms_in(p1, cell, g);
    row.t2 = terms_in(p2, cell, g);
  }
  *eq1 = 0.0;
  *eq2 = 0.0;
  if (*n < 1) return;
  // One spacing serves every row, which relies on evenly spaced mean nodes: 0 to 2 with nm = 5
  // gives 0.5.
  const double h = (*mhi - *mlo) / static_cast<double>(*nm - 1);
  const int one = 1;
  for (int i = 0; i < *n; ++i) {
    const int r = idx[i] - 1;
    const Row& row = rows[r];
    muo[i] = mu[r];
    faco[i] = fac[r];
    auxo[i] = aux[r];
    ctr1[i] = row.t.avec[0];
    // Slope in mu of the first centring component across the cell.
    dctr1[i] = (row.t2.avec[0] - row.t1.avec[0]) / h;
    double s[2], s1[2], s2[2];
    plain_sb1_(&y[i], &one, &mu[r], alpha, s, &one, &kTol);
    wt[i] = weight_of(s, row.t).weight;
    // The same count is scored again at each node with that node's terms, so dwt is the change of
    // the weight per unit of mu at fixed y and alpha.
    plain_sb1_(&y[i], &one, &row.m1, alpha, s1, &one, &kTol);
    const double wlo = weight_of(s1, row.t1).weight;
    plain_sb1_(&y[i], &one, &row.m2, alpha, s2, &one, &kTol);
    const double whi = weight_of(s2, row.t2).weight;
    dwt[i] = (whi - wlo) / h;
    // Weighted, centred mean score; eq1 adds it times x and fac, eq2 times fac alone.
    const double t = (wt[i] * w[i]) * (s[0] - row.t.avec[0]);
    *eq1 = *eq1 + (x[i] * t) * fac[r];
    *eq2 = *eq2 + t * fac[r];
  }
}

}  // extern "C"
