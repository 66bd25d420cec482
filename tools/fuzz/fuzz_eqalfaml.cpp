// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eqalfaml_(alpha, y, mu, idx, n, nmu, f) over counts, means and dispersions
// of every kind. The routine relies on idx lying within mu, so the indices
// stay in range here; nmu is not read, and is passed either as a number or as
// a pointer to an empty block (any read of it would be caught).
//
// Checked: f = 0 for n <= 0; otherwise f is the sum, in observation order, of
// the dispersion scores that sb1_ gives for each count alone, also when any
// one scratch request fails.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nn = d.size(300);
  const int rows = d.integer(1, 40);
  Buf<double> alpha(1, "alpha");
  Buf<double> y(nn, "y");
  Buf<double> mu(nn >= 1 ? rows : d.integer(0, 2), "mu");
  Buf<int> idx(nn, "idx");
  Buf<int> n(1, "n");
  const bool pass_nmu = d.coin();
  Buf<int> nmu(pass_nmu ? 1 : 0, "nmu");
  Buf<double> f(1, "f");
  alpha[0] = d.dispersion();
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = d.count(kBeyondTableTerms);
  for (std::size_t r = 0; r < mu.size(); ++r) mu[r] = d.mean();
  draw_rows(d, idx, rows, false);
  n[0] = nn;
  if (pass_nmu) nmu[0] = d.coin() ? rows : d.any_int();

  reset();
  const bool returned = returns_normally([&] {
    eqalfaml_(alpha.data(), y.data(), mu.data(), idx.data(), n.data(), nmu.data(), f.data());
  });
  FUZZ_CHECK(returned, "eqalfaml_ never ends the call");
  FUZZ_CHECK(host.nmsg == 0, "eqalfaml_ prints nothing");
  FUZZ_CHECK(!f.untouched(0), "f is written");
  const long requests = host.nrequest;
  if (requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> again(1, "f again");
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)), [&] {
      eqalfaml_(alpha.data(), y.data(), mu.data(), idx.data(), n.data(), nmu.data(), again.data());
    });
    FUZZ_CHECK(r.returned && r.printed.n == 0, "eqalfaml_ does without its scratch");
    FUZZ_CHECK(same(again[0], f[0]), "the same sum without scratch");
  }
  if (nn <= 0) {
    FUZZ_CHECK(same(f[0], 0.0), "n <= 0 gives f = 0");
    return 0;
  }
  double budget = 2.5e6;  // terms the reference sum may cost
  for (int i = 0; i < nn; ++i) budget -= terms_of(y[static_cast<std::size_t>(i)]);
  if (budget < 0.0) return 0;
  double sum = 0.0;
  Buf<int> one(1, "one");
  Buf<double> tol(1, "tol");
  Buf<double> sc(2, "sc");
  one[0] = 1;
  tol[0] = 4.930381e-32;
  for (int i = 0; i < nn; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    sb1_(&y[k], one.data(), &mu[static_cast<std::size_t>(idx[k] - 1)], alpha.data(), sc.data(),
         one.data(), tol.data());
    sum += sc[1];
  }
  FUZZ_CHECK(same(f[0], sum), "f is the sum of the single dispersion scores");
  return 0;
}
