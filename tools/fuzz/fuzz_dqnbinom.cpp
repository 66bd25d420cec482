// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// dqnbinom_(p, size, prob, lower, logp, q) with any reals and any flags: q is
// R's qnbinom for the same arguments truncated toward zero, or INT_MIN when
// that is infinite, not a number or outside the int range. Arguments for
// which R's own search would take seconds are skipped.
#include <Rmath.h>

#include "harness.h"

namespace {

double argument(fuzz::Draw& d) {
  switch (d.choice(8)) {
    case 0: return d.unit();
    case 1: return -d.uniform(0.0, 50.0);  // a log probability
    case 2: return d.uniform(-5.0, 50.0);
    case 3: return d.coin() ? 0.0 : 1.0;
    case 4: return d.dispersion();
    case 5: return d.special();
    case 6: return 1.0 / d.dispersion();
    default: return d.raw();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  Buf<double> p(1, "p"), sz(1, "size"), prob(1, "prob");
  Buf<int> lower(1, "lower"), logp(1, "logp"), q(1, "q");
  p[0] = argument(d);
  sz[0] = argument(d);
  prob[0] = argument(d);
  lower[0] = d.choice(3) == 0 ? d.any_int() : d.choice(2);
  logp[0] = d.choice(3) == 0 ? d.any_int() : d.choice(2);

  // R's quantile search takes time in proportion to the mean size (1 -
  // prob)/prob (about 13 s at a mean of 1e10 in R 4.2), and to the size of a
  // log probability below -1000 (1 s at -1e5). Such arguments are left out:
  // the wrapper passes them on like any others.
  if (sz[0] > 0.0 && prob[0] > 0.0 && prob[0] <= 1.0 && sz[0] * (1.0 - prob[0]) / prob[0] > 1e7)
    return 0;
  if (logp[0] != 0 && p[0] < -1e3) return 0;
  reset();
  const bool returned = returns_normally(
      [&] { dqnbinom_(p.data(), sz.data(), prob.data(), lower.data(), logp.data(), q.data()); });
  FUZZ_CHECK(returned, "dqnbinom_ never ends the call");
  FUZZ_CHECK(host.nmsg == 0, "dqnbinom_ prints nothing");
  const double v = std::trunc(Rf_qnbinom(p[0], sz[0], prob[0], lower[0], logp[0]));
  const int expected = (v >= -2147483648.0 && v <= 2147483647.0) ? static_cast<int>(v) : INT_MIN;
  FUZZ_CHECK(q[0] == expected, "R's quantile, truncated, or INT_MIN");
  return 0;
}
