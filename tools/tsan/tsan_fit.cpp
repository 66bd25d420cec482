// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// A driver of the fitting pass (src/host/fit_pass.h) for ThreadSanitizer:
// passes over 50 000 rows in blocks of 1000 (a dummy column among them, some
// zero weights, two counts past the running-sum tables, whose curvature sums
// come from R's digamma and trigamma on the threads) on 1 to 8 threads, with
// and without the rows, psi and meat weights, with the Huber-type weight and
// the biweight, with the Jacobian and the meat or the sums alone, each
// compared bit for bit with the pass on one thread, and passes stopped by an
// interrupt after a few questions. Built and run by `make -C tools/tsan`;
// prints one line and exits non-zero on a difference (ThreadSanitizer
// itself reports any data race and sets the exit status).
#include <R_ext/Arith.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "frame/export.h"
#include "host/fit_pass.h"

namespace {

struct Run {
  std::vector<double> sum, jac, meat, psi, mu, eta, weights, a1, a2, c;
  vestrano::PassOutput out{};
  Run(int n, int q, bool rows, bool psi_too)
      : sum(q), jac(q * q), meat(q * q), psi(psi_too ? n * q : 0), mu(rows ? n : 0),
        eta(rows ? n : 0), weights(rows ? n : 0), a1(rows ? n : 0), a2(rows ? n : 0),
        c(rows ? n : 0) {
    out.sum = sum.data();
    out.jacobian = jac.data();
    out.meat = meat.data();
    out.psi = psi_too ? psi.data() : nullptr;
    if (rows) {
      out.mu = mu.data();
      out.eta = eta.data();
      out.weights = weights.data();
      out.a1 = a1.data();
      out.a2 = a2.data();
      out.c = c.data();
    }
  }
  // A pass of the sums alone: no Jacobian and no meat.
  void sums_alone() { out.jacobian = out.meat = nullptr; }
  bool same(const Run& o) const {
    auto eq = [](const std::vector<double>& a, const std::vector<double>& b) {
      return a.size() == b.size() &&
             (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    };
    const bool products = out.jacobian == nullptr || o.out.jacobian == nullptr ||
                          (eq(jac, o.jac) && eq(meat, o.meat));
    return eq(sum, o.sum) && products && eq(psi, o.psi) && eq(mu, o.mu) &&
           eq(weights, o.weights) && out.wsum == o.out.wsum && out.wtotal == o.out.wtotal &&
           out.outside[2] == o.out.outside[2];
  }
};

struct Asked {
  int k, n;
};
bool stop_at(void* ctx) {
  Asked* a = static_cast<Asked*>(ctx);
  return ++a->n >= a->k;
}

}  // namespace

int main() {
  R_NaN = std::nan("");
  R_PosInf = HUGE_VAL;
  R_NegInf = -HUGE_VAL;
  const int n = 50000;
  const int p = 4;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> norm(0.0, 0.4);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n) * p), y(n), offset(n, 0.0), w(n), mw(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 1.0;
    x[i + n] = norm(rng);
    x[i + 2 * n] = norm(rng);
    x[i + 3 * n] = unif(rng) < 0.2 ? 1.0 : 0.0;  // a dummy column: sparse
    const double mu = std::exp(1.5 + x[i + n] - 0.5 * x[i + 2 * n] + 0.3 * x[i + 3 * n]);
    std::poisson_distribution<int> pois(mu * (i % 20 == 0 ? 10.0 : 1.0));
    y[i] = pois(rng);
    w[i] = i % 13 == 0 ? 0.0 : 0.5 + unif(rng);
    mw[i] = unif(rng);
  }
  // Counts past the running-sum tables: their sums come from the closed
  // forms (digamma and trigamma of R's mathematics library) on the threads.
  y[7] = 3e6;
  y[40007] = 2.5e6;
  const double beta[p] = {1.5, 1.0, -0.5, 0.3};
  // A 3 x 4 grid on increasing nodes with smooth made-up tables.
  const double agrid[3] = {0.2, 0.6, 1.4};
  const double mgrid[4] = {1.0, 3.0, 9.0, 27.0};
  std::vector<double> tab[7];
  for (int k = 0; k < 7; ++k) {
    tab[k].resize(12);
    for (int j = 0; j < 12; ++j) {
      const double base[7] = {3.0, 1.0, 0.1, 0.1, 1.0, 0.0, 0.0};
      tab[k][j] = base[k] + 0.05 * ((j * (k + 3)) % 7);
    }
  }
  vestrano::PassInput in{x.data(),
                         y.data(),
                         offset.data(),
                         w.data(),
                         beta,
                         0.5,
                         n,
                         p,
                         {agrid,
                          3,
                          mgrid,
                          4,
                          {{tab[0].data(), tab[1].data(), tab[2].data(), tab[3].data(),
                            tab[4].data(), tab[5].data(), tab[6].data()}}},
                         vestrano::kHuberWeight,
                         nullptr,
                         1,
                         1000,
                         1000};
  int failures = 0;
  int passes = 0;
  int stopped = 0;
  // The last two with the biweight, whose rows beyond the bound return early.
  for (int variant = 0; variant < 6; ++variant) {
    const bool rows = variant != 1;
    const bool psi = variant == 2 || variant == 4;
    in.meat_weights = variant == 3 || variant == 5 ? mw.data() : nullptr;
    in.weight = variant >= 4 ? vestrano::kBiweight : vestrano::kHuberWeight;
    in.threads = 1;
    Run one(n, p + 1, rows, psi);
    if (vestrano::fit_pass(in, one.out, nullptr, nullptr) != vestrano::PassStatus::kOk)
      ++failures;
    for (int k = 2; k <= 8; ++k) {
      in.threads = k;
      Run r(n, p + 1, rows, psi);
      if (k % 2 == 1) r.sums_alone();
      if (vestrano::fit_pass(in, r.out, nullptr, nullptr) != vestrano::PassStatus::kOk ||
          !r.same(one))
        ++failures;
      ++passes;
      Asked a{1 + k % 3, 0};
      Run s(n, p + 1, rows, psi);
      const vestrano::PassStatus st = vestrano::fit_pass(in, s.out, stop_at, &a);
      if ((st == vestrano::PassStatus::kInterrupted) != (a.n == a.k) || a.n > a.k) ++failures;
      if (st == vestrano::PassStatus::kInterrupted) ++stopped;
      ++passes;
    }
  }
  std::printf("tsan_fit: %d threaded passes (%d of them stopped), %d differing or failing\n",
              passes, stopped, failures);
  return failures == 0 ? 0 : 1;
}
