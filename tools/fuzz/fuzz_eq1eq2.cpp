// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eq1eq2_(alpha, x, y, mu, fac, aux, idx, n, nmu, grid, seven tables, w, wt,
// muo, faco, auxo, ctr1, dctr1, dwt, eq1, eq2, iwarn, stat) with the inputs of
// the eqalpha_ target and factors of every kind.
//
// Checked: a broken precondition ends the call with "Input parameter
// error(s) in EQ1EQ2  ", nothing written or printed. Otherwise the seven
// per-observation outputs are written for i = 1..n and never past n; eq1 and
// eq2 are 0 when n <= 0; stat is the last row's status (left alone when
// nmu <= 0); the warning "FTITAABN" with 400 plus the largest row status is
// printed exactly when that status and iwarn are non-zero; muo, faco and
// auxo copy the observation's row; ctr1 and dctr1 come from ftitaabn_'s
// terms of that row and the nominal mean spacing; a robustness weight is
// never a not-a-number and never above 1. With any one scratch request
// failing, the same results or the routine's input error, and no leak.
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
  Buf<double> x(nn, "x"), y(nn, "y");
  Buf<double> mu(rows, "mu"), fac(rows, "fac"), aux(rows, "aux");
  Buf<int> idx(nn, "idx");
  Buf<int> n(1, "n"), nmu(1, "nmu");
  Buf<double> w(nn, "w");
  Buf<double> wt(nn, "wt"), muo(nn, "muo"), faco(nn, "faco"), auxo(nn, "auxo"), ctr1(nn, "ctr1"),
      dctr1(nn, "dctr1"), dwt(nn, "dwt");
  Buf<double> eq1(1, "eq1"), eq2(1, "eq2");
  Buf<int> iwarn(1, "iwarn"), stat(1, "stat");
  alpha[0] = d.coin() ? draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid) : d.dispersion();
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = d.count(kBeyondTableTerms);
    x[i] = d.real();
    w[i] = d.coin() ? 1.0 : d.real();
  }
  for (std::size_t r = 0; r < mu.size(); ++r) {
    mu[r] = d.coin() ? draw_coordinate(d, g.mlo[0], g.mhi[0], g.mgrid) : d.mean();
    fac[r] = d.coin() ? 1.0 : d.real();
    aux[r] = d.real();
  }
  draw_rows(d, idx, rows, d.choice(4) == 3);
  n[0] = nn;
  nmu[0] = rows;
  const int flags[] = {0, 1, 2, -1};
  iwarn[0] = flags[d.choice(4)];

  // The call under test, into the given outputs (the seven per-observation
  // arrays in argument order, the two sums and the status).
  auto call = [&](Buf<double>* const* o, Buf<double>& e1, Buf<double>& e2, Buf<int>& so) {
    eq1eq2_(alpha.data(), x.data(), y.data(), mu.data(), fac.data(), aux.data(), idx.data(),
            n.data(), nmu.data(), g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(),
            g.agrid.data(), g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(),
            g.tm12.data(), g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), w.data(),
            o[0]->data(), o[1]->data(), o[2]->data(), o[3]->data(), o[4]->data(), o[5]->data(),
            o[6]->data(), e1.data(), e2.data(), iwarn.data(), so.data());
  };
  Buf<double>* outs[] = {&wt, &muo, &faco, &auxo, &ctr1, &dctr1, &dwt};
  reset();
  const bool returned = returns_normally([&] { call(outs, eq1, eq2, stat); });
  const long requests = host.nrequest;
  if (returned && requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> wt2(nn, "wt2"), muo2(nn, "muo2"), faco2(nn, "faco2"), auxo2(nn, "auxo2"),
        ctr12(nn, "ctr12"), dctr12(nn, "dctr12"), dwt2(nn, "dwt2");
    Buf<double> e12(1, "eq1 again"), e22(1, "eq2 again");
    Buf<int> stat2(1, "stat again");
    Buf<double>* outs2[] = {&wt2, &muo2, &faco2, &auxo2, &ctr12, &dctr12, &dwt2};
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)),
                                   [&] { call(outs2, e12, e22, stat2); });
    if (r.returned) {
      bool equal = same(e12[0], eq1[0]) && same(e22[0], eq2[0]) &&
                   same_printed(r.printed, printed()) &&
                   (stat.untouched(0) ? stat2.untouched(0) : stat2[0] == stat[0]);
      for (int q = 0; q < 7; ++q)
        for (std::size_t i = 0; i < outs[q]->size(); ++i)
          equal = equal && same((*outs[q])[i], (*outs2[q])[i]);
      FUZZ_CHECK(equal, "the same results without scratch");
    } else {
      FUZZ_CHECK(failed_with(r, "EQ1EQ2  "), "or the routine's own input error");
      bool untouched = e12.untouched(0) && e22.untouched(0) && stat2.untouched(0);
      for (Buf<double>* o : outs2) untouched = untouched && o->all_untouched();
      FUZZ_CHECK(untouched, "and nothing written");
    }
  }
  const bool accepted = rows_usable(idx, nn, rows) && (rows <= 0 || g.usable());
  if (!accepted) {
    FUZZ_CHECK(!returned, "a broken precondition ends the call");
    expect_input_error("EQ1EQ2  ");
    for (Buf<double>* o : outs) FUZZ_CHECK(o->all_untouched(), "nothing is written");
    FUZZ_CHECK(eq1.untouched(0) && eq2.untouched(0) && stat.untouched(0), "nothing is written");
    return 0;
  }
  FUZZ_CHECK(returned, "usable input is evaluated");
  FUZZ_CHECK(!eq1.untouched(0) && !eq2.untouched(0), "eq1 and eq2 are written");
  if (nn <= 0) FUZZ_CHECK(same(eq1[0], 0.0) && same(eq2[0], 0.0), "n <= 0: empty sums");
  if (rows <= 0) {
    FUZZ_CHECK(stat.untouched(0), "stat is left alone without rows");
    FUZZ_CHECK(host.nmsg == 0, "no rows, no warning");
    return 0;
  }

  // Each row's extended lookup.
  struct RowTerms {
    double c[3], amat[12], avec[6], mnode[2];
    int stat;
  };
  const std::size_t nrows = static_cast<std::size_t>(rows);
  RowTerms* t = static_cast<RowTerms*>(std::malloc(nrows * sizeof(RowTerms)));
  int smax = 0;
  for (std::size_t r = 0; r < nrows; ++r) {
    double pt[2] = {mu[r], alpha[0]};
    RowTerms& q = t[r];
    ftitaabn_(pt, g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(),
              g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(),
              g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), &q.c[0], &q.c[1], &q.c[2],
              &q.amat[0], &q.amat[4], &q.amat[8], &q.avec[0], &q.avec[2], &q.avec[4], &q.mnode[0],
              &q.mnode[1], &q.stat);
    if (q.stat > smax) smax = q.stat;
  }
  const int last = t[nrows - 1].stat;
  const double h = (g.mhi[0] - g.mlo[0]) / static_cast<double>(g.nm[0] - 1);
  bool ok = stat[0] == last;
  const char* what = "stat is the last row's status";
  for (std::size_t i = 0; ok && i < static_cast<std::size_t>(nn > 0 ? nn : 0); ++i) {
    const std::size_t r = static_cast<std::size_t>(idx[i] - 1);
    for (Buf<double>* o : outs)
      if (o->untouched(i)) ok = false, what = "every output of observation i is written";
    if (!ok) break;
    if (!same(muo[i], mu[r]) || !same(faco[i], fac[r]) || !same(auxo[i], aux[r]))
      ok = false, what = "the row values of observation i";
    else if (!same(ctr1[i], t[r].avec[0]))
      ok = false, what = "ctr1 is avec(1) of the row";
    else if (!same(dctr1[i], (t[r].avec[4] - t[r].avec[2]) / h))
      ok = false, what = "dctr1 is the node difference over the spacing";
    else if (std::isnan(wt[i]) || wt[i] > 1.0)
      ok = false, what = "a weight is a number no larger than 1";
  }
  std::free(t);
  FUZZ_CHECK(ok, what);
  if (smax != 0 && iwarn[0] != 0) {
    FUZZ_CHECK(host.nmsg == 1 && is_warning(0, "FTITAABN"), "one grid warning");
    FUZZ_CHECK(host.msg[0].code == 400 + smax, "400 plus the largest status");
  } else {
    FUZZ_CHECK(host.nmsg == 0, "no warning");
  }
  return 0;
}
