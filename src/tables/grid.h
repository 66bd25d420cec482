// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The tabulation grid: location of a point (mean, dispersion) in it and the
// bilinear rule for one table in a cell. Every lookup of the library goes
// through these functions.
//
// A table T is na by nm, column-major with leading dimension na: rows follow
// the dispersion nodes agrid, columns the mean nodes mgrid. A point pt holds
// the mean first, then the dispersion.
//
// Location of one axis (coordinate v, bounds lo < hi, n >= 2 nodes), with no
// search over the nodes:
//   v < lo           both indices 1 (the cell collapses onto the first node)
//   v > hi           both indices n
//   lo <= v <= hi    k = trunc((n - 1)(v - lo) / (hi - lo)), product first,
//                    indices k + 1 and k + 2; a k that reaches n - 1 (v on the
//                    upper bound, or rounding next to it) is held in the last
//                    cell (n - 1, n), whose value there is the last node's
//   v not a number   located as below its range: both indices 1, and the
//                    axis's "below" status, so that such a point never counts
//                    as inside and never reaches an integer conversion
// Status: 0 inside, 1/2 dispersion below/above, 3/4 mean below/above; the
// mean's code wins when both axes are outside.
#pragma once

#include <cstddef>

namespace vestrano {
namespace {

struct Cell {
  int ia1, ia2;  // dispersion rows
  int im1, im2;  // mean columns
};

struct Location {
  Cell cell;
  int stat;
};

struct AxisCell {
  int lo, hi;
  int side;  // -1 below (or not a number), 0 inside, +1 above
};

inline AxisCell locate_axis(double v, double lo, double hi, int n) {
  if (v < lo) return {1, 1, -1};
  if (v > hi) return {n, n, 1};
  if (!(v >= lo && v <= hi)) return {1, 1, -1};  // not a number
  const double q = static_cast<double>(n - 1) * (v - lo) / (hi - lo);
  // q is at least 0 here; one that reaches n - 1, or is not finite after an
  // overflow of (v - lo), is held in the last cell.
  const int k = (q < static_cast<double>(n - 1)) ? static_cast<int>(q) : n - 2;
  return {k + 1, k + 2, 0};
}

inline Location gridloc(const double* pt, double alo, double ahi, double mlo, double mhi, int na,
                        int nm) {
  const AxisCell a = locate_axis(pt[1], alo, ahi, na);
  const AxisCell m = locate_axis(pt[0], mlo, mhi, nm);
  int stat = 0;
  if (a.side < 0) stat = 1;
  if (a.side > 0) stat = 2;
  if (m.side < 0) stat = 3;
  if (m.side > 0) stat = 4;
  return {{a.lo, a.hi, m.lo, m.hi}, stat};
}

// The grid conditions that keep every location inside the tables.
inline bool grid_ok(double alo, double ahi, int na, double mlo, double mhi, int nm) {
  return na >= 2 && nm >= 2 && alo < ahi && mlo < mhi;
}

// What the bilinear rule needs of the point and the cell, shared by all
// tables looked up in the same cell.
struct CellWeights {
  Cell cell;
  double alpha, mu;
  double a1, m1;
  double fa1, fa2;  // alpha - a1, a2 - alpha
  double fm1, fm2;  // mu - m1, m2 - mu
  double wa, wm;    // a2 - a1, m2 - m1
  double d;         // (a2 - a1)(m2 - m1)
};

inline CellWeights cell_weights(const double* pt, const Cell& c, const double* agrid,
                                const double* mgrid) {
  const double mu = pt[0];
  const double alpha = pt[1];
  const double a1 = agrid[c.ia1 - 1];
  const double a2 = agrid[c.ia2 - 1];
  const double m1 = mgrid[c.im1 - 1];
  const double m2 = mgrid[c.im2 - 1];
  const double wa = a2 - a1;
  const double wm = m2 - m1;
  return {c, alpha, mu, a1, m1, alpha - a1, a2 - alpha, mu - m1, m2 - mu, wa, wm, wa * wm};
}

// T(i, j), 1-based.
inline double table_at(const double* tab, int na, int i, int j) {
  return tab[static_cast<std::ptrdiff_t>(i - 1) +
             static_cast<std::ptrdiff_t>(j - 1) * static_cast<std::ptrdiff_t>(na)];
}

// The bilinear value of one table in the cell. The four products are added in
// the order T11, T21, T12, T22; a zero-area cell gives the undivided sum; a
// cell collapsed on an axis (equal indices) is linear along the other axis,
// and collapsed on both it is the corner value.
inline double bilinear(const double* tab, int na, const CellWeights& w) {
  const Cell& c = w.cell;
  const double t11 = table_at(tab, na, c.ia1, c.im1);
  const bool flat_a = c.ia1 == c.ia2;
  const bool flat_m = c.im1 == c.im2;
  if (flat_a && flat_m) return t11;
  if (flat_m) {
    const double t21 = table_at(tab, na, c.ia2, c.im1);
    return t11 + w.fa1 * (t21 - t11) / w.wa;
  }
  const double t12 = table_at(tab, na, c.ia1, c.im2);
  if (flat_a) return t11 + w.fm1 * (t12 - t11) / w.wm;
  const double t21 = table_at(tab, na, c.ia2, c.im1);
  const double t22 = table_at(tab, na, c.ia2, c.im2);
  const double s =
      t11 * w.fa2 * w.fm2 + t21 * w.fa1 * w.fm2 + t12 * w.fa2 * w.fm1 + t22 * w.fa1 * w.fm1;
  return w.d != 0.0 ? s / w.d : s;
}

}  // namespace
}  // namespace vestrano
