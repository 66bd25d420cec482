// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// sb1_(y, n, mu, alpha, sc, ldsc, tol) over counts, means, dispersions and
// tolerances of every kind, with ldsc from n to n + 3.
//
// Checked: n <= 0 writes nothing; rows 1..n of both columns are written and
// rows n+1..ldsc are not; the mean score is y/mu - (alpha y + 1)/u; the
// dispersion score is never a not-a-number, is 0 or exceeds tol in
// magnitude, and is 0 for an infinite count; each count's pair equals the
// pair of a call for that count alone, and the plain sum of its terms where
// that is cheap. With any one scratch request failing, the pairs are the
// same.
#include "harness.h"

namespace {

// The dispersion score in the library's order of operations, with the sum
// S = sum_{j=1..m} j/(alpha j + 1) taken term by term.
double reference_s2(double y, double mu, double alpha, double tol) {
  double S = 0.0;
  if (y >= 2.0) {
    const double m = std::trunc(y - 1.0);
    for (double j = 1.0; j <= m; j += 1.0) S += j / (alpha * j + 1.0);
  }
  const double u = alpha * mu + 1.0;
  const double k1 = std::log(u) * (1.0 / (alpha * alpha));
  const double k2 = 1.0 / alpha;
  const double s2 = (S + k1) - ((y + k2) * mu) / u;
  return std::fabs(s2) > tol ? s2 : 0.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nn = d.size(300);
  int ld;
  if (nn >= 1) {
    ld = nn + d.integer(0, 3);
  } else {
    const int lds[] = {0, 1, 3, -2};
    ld = lds[d.choice(4)];
  }
  Buf<double> y(nn, "y");
  Buf<int> n(1, "n");
  Buf<double> mu(1, "mu");
  Buf<double> alpha(1, "alpha");
  Buf<double> sc(2LL * (ld > 0 ? ld : 0), "sc");
  Buf<int> ldsc(1, "ldsc");
  Buf<double> tol(1, "tol");
  n[0] = nn;
  ldsc[0] = ld;
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = d.count(kBeyondTableTerms);
  mu[0] = d.mean();
  alpha[0] = d.dispersion();
  tol[0] = d.tolerance();

  reset();
  const bool returned = returns_normally([&] {
    sb1_(y.data(), n.data(), mu.data(), alpha.data(), sc.data(), ldsc.data(), tol.data());
  });
  FUZZ_CHECK(returned, "sb1_ never ends the call");
  FUZZ_CHECK(host.nmsg == 0, "sb1_ prints nothing");
  const long requests = host.nrequest;
  if (requests > 0 && scratch_failures() && d.choice(3) == 2) {
    // Without its scratch sb1_ sums each count on its own: the same pairs.
    Buf<double> again(static_cast<long long>(sc.size()), "sc again");
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)), [&] {
      sb1_(y.data(), n.data(), mu.data(), alpha.data(), again.data(), ldsc.data(), tol.data());
    });
    FUZZ_CHECK(r.returned && r.printed.n == 0, "sb1_ does without its scratch");
    for (std::size_t k = 0; k < sc.size(); ++k)
      FUZZ_CHECK(same(again[k], sc[k]), "the same pairs without scratch");
  }
  if (nn <= 0) {
    FUZZ_CHECK(sc.all_untouched(), "n <= 0 writes nothing");
    return 0;
  }
  const std::size_t L = static_cast<std::size_t>(ld);
  const double a = alpha[0];
  const double m = mu[0];
  const double u = a * m + 1.0;
  double budget = 2.5e6;  // terms summed by the reference checks
  for (std::size_t i = 0; i < L; ++i) {
    if (i >= static_cast<std::size_t>(nn)) {
      FUZZ_CHECK(sc.untouched(i) && sc.untouched(L + i), "rows past n stay untouched");
      continue;
    }
    const double s1 = sc[i];
    const double s2 = sc[L + i];
    FUZZ_CHECK(!sc.untouched(i) && !sc.untouched(L + i), "rows 1..n are written");
    FUZZ_CHECK(same(s1, y[i] / m - (a * y[i] + 1.0) / u), "mean score");
    FUZZ_CHECK(!std::isnan(s2), "a not-a-number dispersion score is stored as 0");
    FUZZ_CHECK(s2 == 0.0 || std::fabs(s2) > tol[0], "zeroing at tol");
    if (y[i] == HUGE_VAL) FUZZ_CHECK(s2 == 0.0, "an infinite count has dispersion score 0");

    const double cost = terms_of(y[i]);
    if (cost > budget) continue;
    budget -= cost;
    Buf<double> y1(1, "y1");
    Buf<int> one(1, "one");
    Buf<double> sc1(2, "sc1");
    y1[0] = y[i];
    one[0] = 1;
    returns_normally([&] {
      sb1_(y1.data(), one.data(), mu.data(), alpha.data(), sc1.data(), one.data(), tol.data());
    });
    FUZZ_CHECK(same(sc1[0], s1) && same(sc1[1], s2), "a count alone gives the same pair");
    if (!(y[i] >= kFirstClosedForm) && cost <= 1e5) {
      budget -= cost;
      FUZZ_CHECK(same(s2, reference_s2(y[i], m, a, tol[0])), "the plain sum of terms");
    }
  }
  return 0;
}
