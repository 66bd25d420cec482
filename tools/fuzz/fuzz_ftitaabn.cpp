// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitaabn_(pt, grid, seven tables, c, c1, c2, amat, amat1, amat2, avec,
// avec1, avec2, mnode1, mnode2, stat) with the grids, tables and points of
// the ftitaab_ target.
//
// Checked: an unusable grid ends the call with "Input parameter error(s) in
// FTITAABN", writes nothing and prints nothing. Otherwise the status is the
// location status; the terms at the point and the status are those of
// ftitaab_, bit for bit; the two nodes are consecutive mean nodes, the
// first two below the range and the last two above it.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nna = d.nodes();
  const int nnm = d.nodes();
  GridArgs g(d, nna, nnm);
  Buf<double> pt(2, "pt");
  Buf<double> c(1, "c"), c1(1, "c1"), c2(1, "c2");
  Buf<double> amat(4, "amat"), amat1(4, "amat1"), amat2(4, "amat2");
  Buf<double> avec(2, "avec"), avec1(2, "avec1"), avec2(2, "avec2");
  Buf<double> mnode1(1, "mnode1"), mnode2(1, "mnode2");
  Buf<int> stat(1, "stat");
  pt[0] = draw_coordinate(d, g.mlo[0], g.mhi[0], g.mgrid);
  pt[1] = draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid);

  reset();
  const bool returned = returns_normally([&] {
    ftitaabn_(pt.data(), g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(),
              g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(),
              g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), c.data(), c1.data(),
              c2.data(), amat.data(), amat1.data(), amat2.data(), avec.data(), avec1.data(),
              avec2.data(), mnode1.data(), mnode2.data(), stat.data());
  });
  if (!g.usable()) {
    FUZZ_CHECK(!returned, "an unusable grid ends the call");
    expect_input_error("FTITAABN");
    FUZZ_CHECK(c.all_untouched() && c1.all_untouched() && c2.all_untouched() &&
                   amat.all_untouched() && amat1.all_untouched() && amat2.all_untouched() &&
                   avec.all_untouched() && avec1.all_untouched() && avec2.all_untouched() &&
                   mnode1.all_untouched() && mnode2.all_untouched() && stat.all_untouched(),
               "nothing is written before the error");
    return 0;
  }
  FUZZ_CHECK(returned, "a usable grid is looked up");
  FUZZ_CHECK(host.nmsg == 0, "ftitaabn_ prints nothing");
  FUZZ_CHECK(stat[0] == g.expected_status(pt[0], pt[1]), "the location status");

  Buf<double> pc(1, "pc"), pamat(4, "pamat"), pavec(2, "pavec");
  Buf<int> pstat(1, "pstat");
  ftitaab_(pt.data(), g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(),
           g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(),
           g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), pc.data(), pamat.data(),
           pavec.data(), pstat.data());
  FUZZ_CHECK(pstat[0] == stat[0], "the status of ftitaab_");
  FUZZ_CHECK(same(pc[0], c[0]), "c as ftitaab_");
  for (std::size_t k = 0; k < 4; ++k) FUZZ_CHECK(same(pamat[k], amat[k]), "amat as ftitaab_");
  for (std::size_t k = 0; k < 2; ++k) FUZZ_CHECK(same(pavec[k], avec[k]), "avec as ftitaab_");
  FUZZ_CHECK(!c1.untouched(0) && !c2.untouched(0) && !amat1.untouched(3) && !amat2.untouched(3) &&
                 !avec1.untouched(1) && !avec2.untouched(1),
             "the node terms are written");

  const int nm = g.nm[0];
  bool consecutive = false;
  for (int k = 0; k + 1 < nm && !consecutive; ++k)
    consecutive = same(mnode1[0], g.mgrid[static_cast<std::size_t>(k)]) &&
                  same(mnode2[0], g.mgrid[static_cast<std::size_t>(k + 1)]);
  FUZZ_CHECK(consecutive, "two consecutive mean nodes");
  if (stat[0] == 3)
    FUZZ_CHECK(same(mnode1[0], g.mgrid[0]) && same(mnode2[0], g.mgrid[1]), "the first two");
  if (stat[0] == 4)
    FUZZ_CHECK(same(mnode1[0], g.mgrid[static_cast<std::size_t>(nm - 2)]) &&
                   same(mnode2[0], g.mgrid[static_cast<std::size_t>(nm - 1)]),
               "the last two");
  return 0;
}
