// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ddnbinom_(x, size, prob, logd, d) with any reals and any flag: d is what
// R's dnbinom gives for the same arguments, bit for bit.
#include <Rmath.h>

#include "harness.h"

namespace {

double argument(fuzz::Draw& d) {
  switch (d.choice(8)) {
    case 0: return d.integer(0, 30);
    case 1: return d.unit();
    case 2: return d.uniform(-5.0, 50.0);
    case 3: return d.count(1e6);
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
  Buf<double> x(1, "x"), sz(1, "size"), prob(1, "prob"), out(1, "d");
  Buf<int> logd(1, "logd");
  x[0] = argument(d);
  sz[0] = argument(d);
  prob[0] = argument(d);
  logd[0] = d.choice(3) == 0 ? d.any_int() : d.choice(2);

  reset();
  const bool returned = returns_normally(
      [&] { ddnbinom_(x.data(), sz.data(), prob.data(), logd.data(), out.data()); });
  FUZZ_CHECK(returned, "ddnbinom_ never ends the call");
  FUZZ_CHECK(host.nmsg == 0, "ddnbinom_ prints nothing");
  FUZZ_CHECK(!out.untouched(0), "d is written");
  FUZZ_CHECK(same(out[0], Rf_dnbinom(x[0], sz[0], prob[0], logd[0])), "R's value");
  return 0;
}
