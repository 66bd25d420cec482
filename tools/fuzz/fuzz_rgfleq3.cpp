// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// rgfleq3_(rhs, afirst, alast, nscan, tol, maxit, the arguments of eqalpha_,
// iwarn, alpha, iter) with the inputs of the eqalpha_ target (counts kept
// cheap: every evaluation sums them), scan ranges of either direction, nscan
// and maxit of every sign, and iwarn 0, 1, 2 or -1.
//
// Checked: a broken precondition of eqalpha_ ends the call with "Input
// parameter error(s) in RGFLEQ3 " before any evaluation (nothing printed,
// alpha and iter untouched). Otherwise alpha and iter are written; the grid
// warnings "FTITAAB " (401 to 404) come only with iwarn non-zero, at most one
// per evaluation; the solver's own message "RGFLEQ3 " comes last and only
// with iwarn = 1: 499 exactly when iter = -1 (then alpha = -999), 402 with
// iter = maxit (0 when maxit < 0); without it, and with iwarn = 1, the call
// converged: 0 <= iter <= maxit and |f(alpha) - rhs| < tol for eqalpha_'s f.
// With any one scratch request failing, the same solution or the routine's
// input error, and no leak.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  Buf<double> rhs(1, "rhs"), afirst(1, "afirst"), alast(1, "alast"), tol(1, "tol");
  Buf<int> nscan(1, "nscan"), maxit(1, "maxit");
  rhs[0] = d.coin() ? d.uniform(-5.0, 5.0) : d.real();
  nscan[0] = d.limit(150);
  tol[0] = d.tolerance();
  maxit[0] = d.limit(150);
  const int nna = d.nodes();
  const int nnm = d.nodes();
  GridArgs g(d, nna, nnm);
  afirst[0] = d.coin() ? draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid) : d.dispersion();
  alast[0] = d.coin() ? draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid) : d.dispersion();
  const int nn = d.size(80);
  const int rows = d.size(80);
  Buf<double> alpha(1, "alpha");
  Buf<int> iter(1, "iter");
  ObservationArgs o(d, g, nn, rows, 200.0);

  // The call under test, into the given outputs.
  auto call = [&](Buf<double>& ao, Buf<int>& io) {
    rgfleq3_(rhs.data(), afirst.data(), alast.data(), nscan.data(), tol.data(), maxit.data(),
             o.y.data(), o.mu.data(), o.idx.data(), o.n.data(), o.nmu.data(), g.alo.data(),
             g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(), g.na.data(), g.mgrid.data(),
             g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(), g.tm21.data(), g.tm22.data(),
             g.tv1.data(), g.tv2.data(), o.w.data(), o.iwarn.data(), ao.data(), io.data());
  };
  reset();
  const bool returned = returns_normally([&] { call(alpha, iter); });
  const long requests = host.nrequest;
  if (returned && requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> alpha2(1, "alpha again");
    Buf<int> iter2(1, "iter again");
    const Injected r =
        run_failing(d.integer(1, static_cast<int>(requests)), [&] { call(alpha2, iter2); });
    if (r.returned)
      FUZZ_CHECK(
          same(alpha2[0], alpha[0]) && iter2[0] == iter[0] && same_printed(r.printed, printed()),
          "the same solution without scratch");
    else
      FUZZ_CHECK(failed_with(r, "RGFLEQ3 ") && alpha2.untouched(0) && iter2.untouched(0),
                 "or the routine's input error, with nothing written");
  }
  const bool accepted = rows_usable(o.idx, nn, rows) && (rows <= 0 || g.usable());
  if (!accepted) {
    FUZZ_CHECK(!returned, "a broken precondition ends the call");
    expect_input_error("RGFLEQ3 ");
    FUZZ_CHECK(alpha.untouched(0) && iter.untouched(0), "nothing is written");
    return 0;
  }
  FUZZ_CHECK(returned, "usable input is solved for");
  FUZZ_CHECK(!alpha.untouched(0) && !iter.untouched(0), "alpha and iter are written");
  if (iter[0] == -1) FUZZ_CHECK(same(alpha[0], -999.0), "failure values");
  FUZZ_CHECK(iter[0] >= -1, "iter is -1 or a count");
  if (o.iwarn[0] == 0) {
    FUZZ_CHECK(host.nmsg == 0, "iwarn = 0 prints nothing");
    return 0;
  }
  const int nmsg = host.nmsg < kMaxMessages ? host.nmsg : kMaxMessages;
  const int nscan_pos = nscan[0] > 1 ? nscan[0] : 1;
  const int maxit_pos = maxit[0] > 0 ? maxit[0] : 0;
  FUZZ_CHECK(host.nmsg <= nscan_pos + maxit_pos + 2, "at most one grid warning per evaluation");
  const bool own = nmsg > 0 && is_warning(nmsg - 1, "RGFLEQ3 ");
  for (int k = 0; k < nmsg - (own ? 1 : 0); ++k) {
    FUZZ_CHECK(is_warning(k, "FTITAAB "), "grid warnings");
    FUZZ_CHECK(host.msg[k].code >= 401 && host.msg[k].code <= 404, "codes 401 to 404");
  }
  if (o.iwarn[0] != 1) {
    FUZZ_CHECK(!own, "the solver prints its own messages only with iwarn = 1");
    return 0;
  }
  if (own) {
    const int code = host.msg[nmsg - 1].code;
    FUZZ_CHECK(code == 499 || code == 402, "499 or 402");
    if (code == 499) FUZZ_CHECK(iter[0] == -1, "499 comes with the failure values");
    if (code == 402) FUZZ_CHECK(iter[0] == maxit_pos, "402 at iter = maxit");
    return 0;
  }
  FUZZ_CHECK(iter[0] >= 0 && iter[0] <= maxit_pos, "converged within the limit");
  Buf<double> f(1, "f");
  Buf<int> silent(1, "silent"), stat(1, "stat");
  silent[0] = 0;
  eqalpha_(alpha.data(), o.y.data(), o.mu.data(), o.idx.data(), o.n.data(), o.nmu.data(),
           g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(), g.na.data(),
           g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(), g.tm21.data(),
           g.tm22.data(), g.tv1.data(), g.tv2.data(), o.w.data(), f.data(), silent.data(),
           stat.data());
  FUZZ_CHECK(std::fabs(f[0] - rhs[0]) < tol[0], "the root satisfies the tolerance");
  return 0;
}
