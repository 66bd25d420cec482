// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitaab_(pt, grid, seven tables, c, amat, avec, stat) with grids of every
// shape: too few nodes, bounds equal, reversed, infinite or not a number,
// nodes that repeat or are anything; tables of every kind; points on the
// bounds and nodes, around them, or anything.
//
// Checked: a grid with fewer than two nodes on an axis or unordered bounds
// ends the call with "Input parameter error(s) in FTITAAB ", writes nothing
// and prints nothing. Otherwise the status is the one the comparisons of the
// point with the bounds give, every output is written, and a constant table
// over an equally spaced grid gives its constant back (to a few units in the
// last place) wherever the arithmetic stays finite.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nna = d.nodes();
  const int nnm = d.nodes();
  GridArgs g(d, nna, nnm);
  Buf<double> pt(2, "pt");
  Buf<double> c(1, "c"), amat(4, "amat"), avec(2, "avec");
  Buf<int> stat(1, "stat");
  pt[0] = draw_coordinate(d, g.mlo[0], g.mhi[0], g.mgrid);
  pt[1] = draw_coordinate(d, g.alo[0], g.ahi[0], g.agrid);

  reset();
  const bool returned = returns_normally([&] {
    ftitaab_(pt.data(), g.alo.data(), g.ahi.data(), g.mlo.data(), g.mhi.data(), g.agrid.data(),
             g.na.data(), g.mgrid.data(), g.nm.data(), g.tc.data(), g.tm11.data(), g.tm12.data(),
             g.tm21.data(), g.tm22.data(), g.tv1.data(), g.tv2.data(), c.data(), amat.data(),
             avec.data(), stat.data());
  });
  if (!g.usable()) {
    FUZZ_CHECK(!returned, "an unusable grid ends the call");
    expect_input_error("FTITAAB ");
    FUZZ_CHECK(
        c.all_untouched() && amat.all_untouched() && avec.all_untouched() && stat.all_untouched(),
        "nothing is written before the error");
    return 0;
  }
  FUZZ_CHECK(returned, "a usable grid is looked up");
  FUZZ_CHECK(host.nmsg == 0, "ftitaab_ prints nothing");
  FUZZ_CHECK(stat[0] == g.expected_status(pt[0], pt[1]), "the location status");
  FUZZ_CHECK(!c.untouched(0) && !amat.untouched(0) && !amat.untouched(1) && !amat.untouched(2) &&
                 !amat.untouched(3) && !avec.untouched(0) && !avec.untouched(1),
             "every term is written");

  // Constant tables: tc is the first of the seven.
  const std::size_t cells = g.tc.size();
  bool constant = cells > 0 && std::isfinite(g.tc[0]);
  for (std::size_t k = 1; k < cells && constant; ++k) constant = same(g.tc[k], g.tc[0]);
  bool spaced = std::isfinite(g.alo[0]) && std::isfinite(g.ahi[0]) && std::isfinite(g.mlo[0]) &&
                std::isfinite(g.mhi[0]) && std::isfinite(pt[0]) && std::isfinite(pt[1]) &&
                std::fabs(pt[0]) < 1e6 && std::fabs(pt[1]) < 1e6 && g.ahi[0] - g.alo[0] > 1e-6 &&
                g.mhi[0] - g.mlo[0] > 1e-6 && std::fabs(g.alo[0]) + std::fabs(g.ahi[0]) < 1e6 &&
                std::fabs(g.mlo[0]) + std::fabs(g.mhi[0]) < 1e6;
  const int na = g.na[0], nm = g.nm[0];
  for (int k = 0; k < na && spaced; ++k)
    spaced = same(g.agrid[static_cast<std::size_t>(k)],
                  k + 1 == na ? g.ahi[0] : g.alo[0] + (g.ahi[0] - g.alo[0]) * k / (na - 1));
  for (int k = 0; k < nm && spaced; ++k)
    spaced = same(g.mgrid[static_cast<std::size_t>(k)],
                  k + 1 == nm ? g.mhi[0] : g.mlo[0] + (g.mhi[0] - g.mlo[0]) * k / (nm - 1));
  for (int k = 1; k < na && spaced; ++k)
    spaced = g.agrid[static_cast<std::size_t>(k)] > g.agrid[static_cast<std::size_t>(k - 1)];
  for (int k = 1; k < nm && spaced; ++k)
    spaced = g.mgrid[static_cast<std::size_t>(k)] > g.mgrid[static_cast<std::size_t>(k - 1)];
  if (constant && spaced && std::isfinite(c[0])) {
    const double K = g.tc[0];
    FUZZ_CHECK(std::fabs(c[0] - K) <= 1e-9 * std::fabs(K) + 1e-300, "a constant table");
  }
  return 0;
}
