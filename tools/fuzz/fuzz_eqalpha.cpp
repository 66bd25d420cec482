// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eqalpha_(alpha, y, mu, idx, n, nmu, grid, seven tables, w, f, iwarn, stat)
// with observations and rows of every size (0 and negative included), row
// indices inside and outside 1..nmu, grids of every shape, and counts,
// means, dispersions and weights of every kind.
//
// Checked: an idx(i) outside 1..nmu, n >= 1 with nmu <= 0, or rows to look up
// in an unusable grid end the call with "Input parameter error(s) in
// EQALPHA ", with nothing written or printed. Otherwise f is written (0 when
// n <= 0); stat is the last row's status, and is left alone when nmu <= 0;
// the one possible message is "FTITAAB : warning no" with 400 plus the
// largest row status, printed exactly when that status and iwarn are both
// non-zero; and f equals what meqalpha_ gives with the terms that ftitaab_
// returns for each row, bit for bit. With any one scratch request failing,
// the same results or the routine's input error, and no leak.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nna = d.nodes();
  const int nnm = d.nodes();
  GridArgs g(d, nna, nnm);
  const int nn = d.size(300);
  const int rows = d.size(300);
  Buf<double> alpha(1, "alpha");
  Buf<double> f(1, "f");
  Buf<int> stat(1, "stat");
  alpha[0] = d.coin() ? draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid) : d.dispersion();
  ObservationArgs o(d, g, nn, rows, kBeyondTableTerms);

  // The call under test, into the given outputs.
  auto call = [&](Buf<double>& fo, Buf<int>& so) {
    eqalpha_(alpha.data(), o.y.data(), o.mu.data(), o.idx.data(), o.n.data(), o.nmu.data(),
             g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(), g.na.data(),
             g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(), g.tm21.data(),
             g.tm22.data(), g.tv1.data(), g.tv2.data(), o.w.data(), fo.data(), o.iwarn.data(),
             so.data());
  };
  reset();
  const bool returned = returns_normally([&] { call(f, stat); });
  const long requests = host.nrequest;
  if (returned && requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> f2(1, "f again");
    Buf<int> stat2(1, "stat again");
    const Injected r =
        run_failing(d.integer(1, static_cast<int>(requests)), [&] { call(f2, stat2); });
    if (r.returned) {
      FUZZ_CHECK(same(f2[0], f[0]) && same_printed(r.printed, printed()) &&
                     (stat.untouched(0) ? stat2.untouched(0) : stat2[0] == stat[0]),
                 "the same results without scratch");
    } else {
      FUZZ_CHECK(failed_with(r, "EQALPHA "), "or the routine's own input error");
      FUZZ_CHECK(f2.untouched(0) && stat2.untouched(0), "and nothing written");
    }
  }
  const bool accepted = rows_usable(o.idx, nn, rows) && (rows <= 0 || g.usable());
  if (!accepted) {
    FUZZ_CHECK(!returned, "a broken precondition ends the call");
    expect_input_error("EQALPHA ");
    FUZZ_CHECK(f.all_untouched() && stat.all_untouched(), "nothing is written");
    return 0;
  }
  FUZZ_CHECK(returned, "usable input is evaluated");
  FUZZ_CHECK(!f.untouched(0), "f is written");
  if (nn <= 0) FUZZ_CHECK(same(f[0], 0.0), "n <= 0 gives f = 0");
  if (rows <= 0) {
    FUZZ_CHECK(stat.untouched(0), "stat is left alone without rows");
    FUZZ_CHECK(host.nmsg == 0, "no rows, no warning");
    return 0;
  }

  // Each row's terms and status from ftitaab_.
  Buf<double> rc(rows, "rc"), rm11(rows, "rm11"), rm12(rows, "rm12"), rm21(rows, "rm21"),
      rm22(rows, "rm22"), rv1(rows, "rv1"), rv2(rows, "rv2");
  int smax = 0, last = 0;
  for (int r = 0; r < rows; ++r) {
    const std::size_t k = static_cast<std::size_t>(r);
    double pt[2] = {o.mu[k], alpha[0]};
    double c, amat[4], avec[2];
    int s;
    ftitaab_(pt, g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(),
             g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(),
             g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), &c, amat, avec, &s);
    rc[k] = c;
    rm11[k] = amat[0];
    rm21[k] = amat[1];
    rm12[k] = amat[2];
    rm22[k] = amat[3];
    rv1[k] = avec[0];
    rv2[k] = avec[1];
    if (s > smax) smax = s;
    last = s;
  }
  FUZZ_CHECK(stat[0] == last, "stat is the last row's status");
  if (smax != 0 && o.iwarn[0] != 0) {
    FUZZ_CHECK(host.nmsg == 1 && is_warning(0, "FTITAAB "), "one grid warning");
    FUZZ_CHECK(host.msg[0].code == 400 + smax, "400 plus the largest status");
  } else {
    FUZZ_CHECK(host.nmsg == 0, "no warning");
  }

  Buf<double> f2(1, "f2");
  Buf<double> unread(0, "unread");
  const bool same_call = returns_normally([&] {
    meqalpha_(alpha.data(), o.y.data(), o.mu.data(), o.idx.data(), o.n.data(), o.nmu.data(),
              unread.data(), unread.data(), unread.data(), unread.data(), unread.data(),
              unread.data(), unread.data(), unread.data(), rc.data(), rm11.data(), rm12.data(),
              rm21.data(), rm22.data(), rv1.data(), rv2.data(), o.w.data(), f2.data());
  });
  FUZZ_CHECK(same_call, "meqalpha_ accepts the same rows");
  FUZZ_CHECK(same(f[0], f2[0]), "f equals meqalpha_ with the looked-up terms");
  return 0;
}
