// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitp1_(pt, tab, ia1, ia2, im1, im2, agrid, na, mgrid, nm, val) with cell
// indices anywhere within the table (the routine checks none: keeping them
// there is the caller's part), node values and table entries of every kind,
// and points anywhere. nm is not used: it is passed either as a pointer to
// an empty block or as a number, and then a second call with another number
// must give the same value.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int rows = d.choice(6) == 5 ? 1 : d.integer(2, 12);
  const int cols = d.choice(6) == 5 ? 1 : d.integer(2, 12);
  Buf<double> pt(2, "pt");
  Buf<double> tab(static_cast<long long>(rows) * cols, "tab");
  Buf<int> ia1(1, "ia1"), ia2(1, "ia2"), im1(1, "im1"), im2(1, "im2");
  Buf<double> agrid(rows, "agrid"), mgrid(cols, "mgrid");
  Buf<int> na(1, "na");
  const bool pass_nm = d.coin();
  Buf<int> nm(pass_nm ? 1 : 0, "nm");
  Buf<double> val(1, "val");
  const Axis a = draw_axis(d, 2.0);
  const Axis m = draw_axis(d, 50.0);
  draw_nodes(d, agrid, a);
  draw_nodes(d, mgrid, m);
  draw_table(d, tab, agrid, mgrid);
  // Mostly a proper cell (adjacent or collapsed indices), sometimes any
  // indices within the table.
  if (d.coin()) {
    ia1[0] = d.integer(1, rows);
    ia2[0] = ia1[0] < rows && d.coin() ? ia1[0] + 1 : ia1[0];
    im1[0] = d.integer(1, cols);
    im2[0] = im1[0] < cols && d.coin() ? im1[0] + 1 : im1[0];
  } else {
    ia1[0] = d.integer(1, rows);
    ia2[0] = d.integer(1, rows);
    im1[0] = d.integer(1, cols);
    im2[0] = d.integer(1, cols);
  }
  pt[0] = draw_coordinate(d, m.lo, m.hi, mgrid);
  pt[1] = draw_coordinate(d, a.lo, a.hi, agrid);
  na[0] = rows;
  if (pass_nm) nm[0] = d.coin() ? cols : d.any_int();

  reset();
  const bool returned = returns_normally([&] {
    ftitp1_(pt.data(), tab.data(), ia1.data(), ia2.data(), im1.data(), im2.data(), agrid.data(),
            na.data(), mgrid.data(), nm.data(), val.data());
  });
  FUZZ_CHECK(returned, "ftitp1_ never ends the call");
  FUZZ_CHECK(host.nmsg == 0, "ftitp1_ prints nothing");
  FUZZ_CHECK(!val.untouched(0), "val is written");
  if (ia1[0] == ia2[0] && im1[0] == im2[0]) {
    const double t11 = tab[static_cast<std::size_t>((ia1[0] - 1) + (im1[0] - 1) * rows)];
    FUZZ_CHECK(same(val[0], t11), "a cell collapsed on both axes gives its corner");
  }
  if (pass_nm) {
    Buf<int> other(1, "other nm");
    Buf<double> val2(1, "val2");
    other[0] = nm[0] ^ 0x5a5a;
    ftitp1_(pt.data(), tab.data(), ia1.data(), ia2.data(), im1.data(), im2.data(), agrid.data(),
            na.data(), mgrid.data(), other.data(), val2.data());
    FUZZ_CHECK(same(val[0], val2[0]), "the value does not depend on nm");
  }
  return 0;
}
