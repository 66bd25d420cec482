// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// rgfleqml_(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n, nmu, alpha,
// iter) with scan ranges of either direction, nscan and maxit of every sign,
// and counts of every kind (cheap ones: each evaluation sums every count's
// terms). idx stays within mu, which the routine relies on; nmu is not read.
//
// Checked: alpha and iter are always written; at most one message, labelled
// "RGFLEQML"; 499 with alpha = -999 and iter = -1; 402 with iter = maxit (0
// when maxit < 0); no message only after convergence, with 0 <= iter <
// maxit and |E(alpha) - rhs| < tol for the sum E of eqalfaml_; nscan <= 1
// always fails. With any one scratch request failing, the same results.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  Buf<double> rhs(1, "rhs"), afirst(1, "afirst"), alast(1, "alast"), tol(1, "tol");
  Buf<int> nscan(1, "nscan"), maxit(1, "maxit");
  rhs[0] = d.coin() ? d.uniform(-20.0, 20.0) : d.real();
  afirst[0] = d.coin() ? d.uniform(0.0, 0.5) : d.dispersion();
  alast[0] = d.coin() ? d.uniform(0.5, 10.0) : d.dispersion();
  nscan[0] = d.limit(200);
  tol[0] = d.tolerance();
  maxit[0] = d.limit(200);
  const int nn = d.size(100);
  const int rows = d.integer(1, 20);
  Buf<double> y(nn, "y");
  Buf<double> mu(nn >= 1 ? rows : 0, "mu");
  Buf<int> idx(nn, "idx");
  Buf<int> n(1, "n");
  Buf<int> nmu(0, "nmu");
  Buf<double> alpha(1, "alpha");
  Buf<int> iter(1, "iter");
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = d.count(200.0);
  for (std::size_t r = 0; r < mu.size(); ++r) mu[r] = d.mean();
  draw_rows(d, idx, rows, false);
  n[0] = nn;

  reset();
  const bool returned = returns_normally([&] {
    rgfleqml_(rhs.data(), afirst.data(), alast.data(), nscan.data(), tol.data(), maxit.data(),
              y.data(), mu.data(), idx.data(), n.data(), nmu.data(), alpha.data(), iter.data());
  });
  FUZZ_CHECK(returned, "rgfleqml_ never ends the call");
  const long requests = host.nrequest;
  if (requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> alpha2(1, "alpha again");
    Buf<int> iter2(1, "iter again");
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)), [&] {
      rgfleqml_(rhs.data(), afirst.data(), alast.data(), nscan.data(), tol.data(), maxit.data(),
                y.data(), mu.data(), idx.data(), n.data(), nmu.data(), alpha2.data(), iter2.data());
    });
    FUZZ_CHECK(r.returned, "rgfleqml_ does without its scratch");
    FUZZ_CHECK(same_printed(r.printed, printed()), "the same messages without scratch");
    FUZZ_CHECK(same(alpha2[0], alpha[0]) && iter2[0] == iter[0], "the same root without scratch");
  }
  FUZZ_CHECK(!alpha.untouched(0) && !iter.untouched(0), "alpha and iter are written");
  FUZZ_CHECK(host.nmsg <= 1, "at most one message");
  if (nscan[0] <= 1) FUZZ_CHECK(host.nmsg == 1 && host.msg[0].code == 499, "nscan <= 1 fails");
  if (host.nmsg == 1) {
    FUZZ_CHECK(is_warning(0, "RGFLEQML"), "labelled RGFLEQML");
    const int code = host.msg[0].code;
    FUZZ_CHECK(code == 499 || code == 402, "499 or 402");
    if (code == 499) FUZZ_CHECK(same(alpha[0], -999.0) && iter[0] == -1, "failure values");
    if (code == 402) FUZZ_CHECK(iter[0] == (maxit[0] > 0 ? maxit[0] : 0), "iter = maxit");
    return 0;
  }
  FUZZ_CHECK(iter[0] >= 0 && iter[0] < maxit[0], "converged within the limit");
  Buf<double> f(1, "f");
  Buf<int> nmu1(1, "nmu1");
  nmu1[0] = rows;
  eqalfaml_(alpha.data(), y.data(), mu.data(), idx.data(), n.data(), nmu1.data(), f.data());
  FUZZ_CHECK(std::fabs(f[0] - rhs[0]) < tol[0], "the root satisfies the tolerance");
  return 0;
}
