// vestrano benchmarks: the least work one evaluation of the robust dispersion
// function can do, as a floor for the library's kernel.
//
// The row terms arrive ready (10 reals a row: c, amat in storage order, avec,
// mu, u = alpha mu + 1, k1 = log(u)/alpha^2) and so do the sums S(m) (a table
// by term count, covering every count). Per observation the loop reads y, idx
// and w, the row's record and one sum, and does what the scores and the
// weight cannot avoid: four divisions and a square root. No lookups, no
// logarithms, no running sums, no allocation. The row records are read in
// random order, so each one is prefetched a few observations ahead: at a
// million observations the records no longer fit in the caches and waiting
// for them would otherwise dominate.
#pragma once

#include <cmath>
#include <cstddef>

namespace bench_minimal {

constexpr int kRowWidth = 10;
constexpr double kTol = 4.930381e-32;
constexpr int kAhead = 16;

// min(1, ratio) kept branch-free, as the library keeps it (robust/huber.h):
// without the barrier GCC folds the select into the product that follows.
inline double weight_from(double ratio) {
  double wt = ratio < 1.0 ? ratio : 1.0;
#if defined(__GNUC__) && defined(__SSE2__)
  __asm__("" : "+x"(wt));
#endif
  return wt;
}

inline double sum_of(double y, const double* sums) {
  return y >= 2.0 ? sums[static_cast<std::size_t>(y - 1.0)] : 0.0;
}

// The Huber-type weight of one observation under its row record, with its
// mean score and centred dispersion score.
inline double weight_of(double alpha, double k2, double yi, double S, const double* t, double* s1,
                        double* d2) {
  const double mu = t[7], u = t[8], k1 = t[9];
  *s1 = yi / mu - (alpha * yi + 1.0) / u;
  double s2 = (S + k1) - ((yi + k2) * mu) / u;
  s2 = std::fabs(s2) > kTol ? s2 : 0.0;
  const double d1 = *s1 - t[5];
  *d2 = s2 - t[6];
  const double z1 = t[1] * d1 + t[3] * *d2;
  const double z2 = t[2] * d1 + t[4] * *d2;
  return weight_from(t[0] / std::sqrt(z1 * z1 + z2 * z2));
}

// One observation's robust term from its row record.
inline double robust_obs(double alpha, double k2, double yi, double wi, double S, const double* t) {
  double s1, d2;
  const double wt = weight_of(alpha, k2, yi, S, t, &s1, &d2);
  return d2 * (wt * wi);
}

inline double robust_f(double alpha, const double* y, const int* idx, const double* w, int n,
                       const double* rows, const double* sums) {
  const double k2 = 1.0 / alpha;
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      __builtin_prefetch(rows + static_cast<std::ptrdiff_t>(idx[i + kAhead] - 1) * kRowWidth);
    }
    const double* t = rows + static_cast<std::ptrdiff_t>(idx[i] - 1) * kRowWidth;
    f += robust_obs(alpha, k2, y[i], w[i], sum_of(y[i], sums), t);
  }
  return f;
}

// S(0..M) as one running sum in increasing j.
inline void running_sums(double alpha, int M, double* out) {
  double s = 0.0;
  out[0] = s;
  for (int j = 1; j <= M; ++j) {
    const double dj = j;
    s += dj / (alpha * dj + 1.0);
    out[j] = s;
  }
}

// One row record from the looked-up terms (c, amat[4], avec[2]) and the mean.
inline void row_record(const double* c, const double* amat, const double* avec, double mu,
                       double alpha, double* out) {
  out[0] = *c;
  for (int k = 0; k < 4; ++k) out[1 + k] = amat[k];
  out[5] = avec[0];
  out[6] = avec[1];
  const double u = alpha * mu + 1.0;
  out[7] = mu;
  out[8] = u;
  out[9] = std::log(u) * (1.0 / (alpha * alpha));
}

}  // namespace bench_minimal

namespace bench_minimal {

// The per-row work that a lookup cannot avoid, as a floor for the kernels in
// either layout: the dispersion side of the cell once per evaluation; per row
// the mean's cell (one division), the seven bilinear values (each divided by
// the cell's area) and one logarithm. The bench data lie inside the grid, so
// every cell is a proper one and no collapsed-cell branch is needed.
struct Grid {
  double alo, ahi, mlo, mhi;
  int na, nm;
  const double* agrid;
  const double* mgrid;
  const double* t[7];  // tc, tm11, tm12, tm21, tm22, tv1, tv2
};

struct Side {
  std::ptrdiff_t k;  // 0-based lower node
  double f1, f2, w;  // v - v1, v2 - v, v2 - v1
};

inline Side locate(double v, double lo, double hi, int n, const double* nodes) {
  std::ptrdiff_t k = static_cast<std::ptrdiff_t>(static_cast<double>(n - 1) * (v - lo) / (hi - lo));
  if (k > n - 2) k = n - 2;
  return {k, v - nodes[k], nodes[k + 1] - v, nodes[k + 1] - nodes[k]};
}

// Record order of a row: c, amat (1,1), (2,1), (1,2), (2,2), avec, then mu, u, k1.
constexpr int kSlot[7] = {0, 1, 3, 2, 4, 5, 6};

// The record at mu in the mean cell m.
inline void lookup_in(const Grid& g, const Side& a, const Side& m, double mu, double alpha,
                      double* out) {
  const double d = a.w * m.w;
  const std::ptrdiff_t i11 = a.k + m.k * g.na;
  for (int q = 0; q < 7; ++q) {
    const double* t = g.t[q];
    const double s = t[i11] * a.f2 * m.f2 + t[i11 + 1] * a.f1 * m.f2 + t[i11 + g.na] * a.f2 * m.f1 +
                     t[i11 + g.na + 1] * a.f1 * m.f1;
    out[kSlot[q]] = s / d;
  }
  const double u = alpha * mu + 1.0;
  out[7] = mu;
  out[8] = u;
  out[9] = std::log(u) * (1.0 / (alpha * alpha));
}

inline void lookup_row(const Grid& g, const Side& a, double mu, double alpha, double* out) {
  lookup_in(g, a, locate(mu, g.mlo, g.mhi, g.nm, g.mgrid), mu, alpha, out);
}

// The robust function with its row lookups. Shared rows (fused = false) are
// looked up once each into `rows` (kRowWidth reals a row), then summed; with
// one row per observation (fused = true) each row is looked up where its
// observation is summed.
inline double robust_f_lookup(double alpha, const double* y, const double* mu, const int* idx,
                              const double* w, int n, int nmu, const Grid& g, const double* sums,
                              bool fused, double* rows) {
  const Side a = locate(alpha, g.alo, g.ahi, g.na, g.agrid);
  const double k2 = 1.0 / alpha;
  double f = 0.0;
  if (fused) {
    double rec[kRowWidth];
    for (int i = 0; i < n; ++i) {
      lookup_row(g, a, mu[idx[i] - 1], alpha, rec);
      f += robust_obs(alpha, k2, y[i], w[i], sum_of(y[i], sums), rec);
    }
    return f;
  }
  for (int r = 0; r < nmu; ++r)
    lookup_row(g, a, mu[r], alpha, rows + static_cast<std::ptrdiff_t>(r) * kRowWidth);
  return robust_f(alpha, y, idx, w, n, rows, sums);
}

// The maximum-likelihood sum: per row u and log(u)/alpha^2, per observation
// one sum and one division. Shared rows take their constants from `rows` (3
// reals a row), formed once each.
inline double ml_sum(double alpha, const double* y, const double* mu, const int* idx, int n,
                     int nmu, const double* sums, bool fused, double* rows) {
  const double k2 = 1.0 / alpha;
  const double ia2 = 1.0 / (alpha * alpha);
  double f = 0.0;
  auto term = [&](double yi, double m, double u, double k1) {
    const double s2 = (sum_of(yi, sums) + k1) - ((yi + k2) * m) / u;
    return std::fabs(s2) > kTol ? s2 : 0.0;
  };
  if (fused) {
    for (int i = 0; i < n; ++i) {
      const double m = mu[idx[i] - 1];
      const double u = alpha * m + 1.0;
      f += term(y[i], m, u, std::log(u) * ia2);
    }
    return f;
  }
  for (int r = 0; r < nmu; ++r) {
    const double u = alpha * mu[r] + 1.0;
    rows[3 * r] = mu[r];
    rows[3 * r + 1] = u;
    rows[3 * r + 2] = std::log(u) * ia2;
  }
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n)
      __builtin_prefetch(rows + 3 * static_cast<std::ptrdiff_t>(idx[i + kAhead] - 1));
    const double* t = rows + 3 * static_cast<std::ptrdiff_t>(idx[i] - 1);
    f += term(y[i], t[0], t[1], t[2]);
  }
  return f;
}

// The joint equations: the row lookup at the mean as above; the lookups at
// the two mean nodes depend only on the row's cell, so they are made once per
// cell (nm - 1 of them) for the evaluation. Per observation three score pairs
// and weights and the seven outputs. Shared rows are looked up once each into
// `rows` (kRowWidth + 1 reals a row: the record and the cell).
inline void joint(double alpha, const double* x, const double* y, const double* mu,
                  const double* fac, const double* aux, const int* idx, const double* w, int n,
                  int nmu, const Grid& g, const double* sums, bool fused, double* rows,
                  double* nodes, double* const* out, double* eq) {
  const Side a = locate(alpha, g.alo, g.ahi, g.na, g.agrid);
  const double k2 = 1.0 / alpha;
  const double h = (g.mhi - g.mlo) / static_cast<double>(g.nm - 1);
  // Node records: for cell j, the record at mgrid[j] and at mgrid[j + 1].
  for (int j = 0; j + 1 < g.nm; ++j) {
    double* lo = nodes + static_cast<std::ptrdiff_t>(2 * j) * kRowWidth;
    const double m1 = g.mgrid[j], m2 = g.mgrid[j + 1];
    lookup_in(g, a, {j, 0.0, m2 - m1, m2 - m1}, m1, alpha, lo);
    lookup_in(g, a, {j, m2 - m1, 0.0, m2 - m1}, m2, alpha, lo + kRowWidth);
  }
  auto weight = [&](double yi, double S, const double* t, double* s1) {
    double d2;
    return weight_of(alpha, k2, yi, S, t, s1, &d2);
  };
  auto cell_of = [&](double m) {
    return static_cast<int>(locate(m, g.mlo, g.mhi, g.nm, g.mgrid).k);
  };
  double eq1 = 0.0, eq2 = 0.0;
  auto observe = [&](int i, int r, const double* t, int cell) {
    const double* lo = nodes + static_cast<std::ptrdiff_t>(2 * cell) * kRowWidth;
    const double* hi = lo + kRowWidth;
    const double S = sum_of(y[i], sums);
    double s1;
    const double wti = weight(y[i], S, t, &s1);
    out[0][i] = wti;
    out[1][i] = mu[r];
    out[2][i] = fac[r];
    out[3][i] = aux[r];
    out[4][i] = t[5];
    out[5][i] = (hi[5] - lo[5]) / h;
    double unused;
    out[6][i] = (weight(y[i], S, hi, &unused) - weight(y[i], S, lo, &unused)) / h;
    const double ti = (wti * w[i]) * (s1 - t[5]);
    eq1 += (x[i] * ti) * fac[r];
    eq2 += ti * fac[r];
  };
  if (fused) {
    double rec[kRowWidth];
    for (int i = 0; i < n; ++i) {
      const int r = idx[i] - 1;
      lookup_row(g, a, mu[r], alpha, rec);
      observe(i, r, rec, cell_of(mu[r]));
    }
  } else {
    const int width = kRowWidth + 1;
    for (int r = 0; r < nmu; ++r) {
      double* rec = rows + static_cast<std::ptrdiff_t>(r) * width;
      lookup_row(g, a, mu[r], alpha, rec);
      rec[kRowWidth] = cell_of(mu[r]);
    }
    for (int i = 0; i < n; ++i) {
      if (i + kAhead < n)
        __builtin_prefetch(rows + static_cast<std::ptrdiff_t>(idx[i + kAhead] - 1) * width);
      const int r = idx[i] - 1;
      const double* rec = rows + static_cast<std::ptrdiff_t>(r) * width;
      observe(i, r, rec, static_cast<int>(rec[kRowWidth]));
    }
  }
  eq[0] = eq1;
  eq[1] = eq2;
}

}  // namespace bench_minimal
