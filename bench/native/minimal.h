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

inline double robust_f(double alpha, const double* y, const int* idx, const double* w, int n,
                       const double* rows, const double* sums) {
  const double k2 = 1.0 / alpha;
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      __builtin_prefetch(rows + static_cast<std::ptrdiff_t>(idx[i + kAhead] - 1) * kRowWidth);
    }
    const double yi = y[i];
    const double* t = rows + static_cast<std::ptrdiff_t>(idx[i] - 1) * kRowWidth;
    const double S = yi >= 2.0 ? sums[static_cast<std::size_t>(yi - 1.0)] : 0.0;
    const double mu = t[7], u = t[8], k1 = t[9];
    const double s1 = yi / mu - (alpha * yi + 1.0) / u;
    double s2 = (S + k1) - ((yi + k2) * mu) / u;
    s2 = std::fabs(s2) > kTol ? s2 : 0.0;
    const double d1 = s1 - t[5];
    const double d2 = s2 - t[6];
    const double z1 = t[1] * d1 + t[3] * d2;
    const double z2 = t[2] * d1 + t[4] * d2;
    const double ratio = t[0] / std::sqrt(z1 * z1 + z2 * z2);
    const double wt = ratio < 1.0 ? ratio : 1.0;
    f += d2 * (wt * w[i]);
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
