// vestrano benchmarks: the floors a threaded pass is set beside. The
// memory-bandwidth floor, reading an n x p design once on k threads (each
// thread a contiguous share of the rows of every column) and summing it;
// and the machine's scaling for arithmetic alone. Built by
// bench/bench-threads.R with R CMD SHLIB.
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

extern "C" SEXP read_design(SEXP x, SEXP threads) {
  const double* px = REAL(x);
  const std::ptrdiff_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  const int k = INTEGER(threads)[0];
  std::vector<double> part(static_cast<std::size_t>(k), 0.0);
  auto work = [&](int t) {
    const std::ptrdiff_t lo = n * t / k;
    const std::ptrdiff_t hi = n * (t + 1) / k;
    double s = 0.0;
    for (int j = 0; j < p; ++j) {
      const double* col = px + static_cast<std::ptrdiff_t>(j) * n;
      for (std::ptrdiff_t i = lo; i < hi; ++i) s += col[i];
    }
    part[static_cast<std::size_t>(t)] = s;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < k; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
  double s = 0.0;
  for (double v : part) s += v;
  return Rf_ScalarReal(s);
}

// The machine's own scaling for pure arithmetic: sum_i exp(-i / n) over
// n terms shared by k threads (no memory traffic), to set the pass's
// speedup beside.
extern "C" SEXP exp_loop(SEXP nterms, SEXP threads) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(REAL(nterms)[0]);
  const int k = INTEGER(threads)[0];
  std::vector<double> part(static_cast<std::size_t>(k), 0.0);
  auto work = [&](int t) {
    const std::ptrdiff_t lo = n * t / k;
    const std::ptrdiff_t hi = n * (t + 1) / k;
    double s = 0.0;
    for (std::ptrdiff_t i = lo; i < hi; ++i) s += std::exp(-static_cast<double>(i) / n);
    part[static_cast<std::size_t>(t)] = s;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < k; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
  double s = 0.0;
  for (double v : part) s += v;
  return Rf_ScalarReal(s);
}
