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

// The status of a point from the sides of its two axes: the mean's code wins.
inline int location_stat(int dispersion_side, int mean_side) {
  int stat = 0;
  if (dispersion_side < 0) stat = 1;
  if (dispersion_side > 0) stat = 2;
  if (mean_side < 0) stat = 3;
  if (mean_side > 0) stat = 4;
  return stat;
}

inline Location gridloc(const double* pt, double alo, double ahi, double mlo, double mhi, int na,
                        int nm) {
  const AxisCell a = locate_axis(pt[1], alo, ahi, na);
  const AxisCell m = locate_axis(pt[0], mlo, mhi, nm);
  return {{a.lo, a.hi, m.lo, m.hi}, location_stat(a.side, m.side)};
}

// The grid conditions that keep every location inside the tables.
inline bool grid_ok(double alo, double ahi, int na, double mlo, double mhi, int nm) {
  return na >= 2 && nm >= 2 && alo < ahi && mlo < mhi;
}

// The weights of one axis of a cell at coordinate v between nodes v1 and v2.
struct AxisWeights {
  double f1, f2;  // v - v1, v2 - v
  double w;       // v2 - v1
};

inline AxisWeights axis_weights(double v, int i1, int i2, const double* nodes) {
  const double v1 = nodes[i1 - 1];
  const double v2 = nodes[i2 - 1];
  return {v - v1, v2 - v, v2 - v1};
}

// What the bilinear rule needs of the point and the cell, shared by all
// tables looked up in the same cell.
struct CellWeights {
  Cell cell;
  AxisWeights a, m;  // dispersion, mean
  double d;          // (a2 - a1)(m2 - m1)
};

inline CellWeights cell_weights(const double* pt, const Cell& c, const double* agrid,
                                const double* mgrid) {
  const AxisWeights a = axis_weights(pt[1], c.ia1, c.ia2, agrid);
  const AxisWeights m = axis_weights(pt[0], c.im1, c.im2, mgrid);
  return {c, a, m, a.w * m.w};
}

// T(i, j), 1-based.
inline double table_at(const double* tab, int na, int i, int j) {
  return tab[static_cast<std::ptrdiff_t>(i - 1) +
             static_cast<std::ptrdiff_t>(j - 1) * static_cast<std::ptrdiff_t>(na)];
}

// One step of linear interpolation from t1 at offset 0 to t2 at offset w.
inline double linear_step(double t1, double t2, double f, double w) {
  return t1 + f * (t2 - t1) / w;
}

// The bilinear value from the four corners T11, T21, T12, T22 of a cell. The
// four products are added in that order. A zero-area cell (two adjacent
// nodes equal, in a grid that is not strictly increasing: the location
// follows the bounds, not the node values) has no width to scale by, and
// S/D would be an infinity or 0/0: the sum is kept undivided, a finite value
// for finite tables. A cell collapsed on an axis (equal indices: the point
// lies beyond that axis's range) is linear along the other axis, and
// collapsed on both it is the corner value.
inline double bilinear_corners(double t11, double t21, double t12, double t22, bool flat_a,
                               bool flat_m, const AxisWeights& a, const AxisWeights& m, double d) {
  if (flat_a && flat_m) return t11;
  if (flat_m) return linear_step(t11, t21, a.f1, a.w);
  if (flat_a) return linear_step(t11, t12, m.f1, m.w);
  const double s = t11 * a.f2 * m.f2 + t21 * a.f1 * m.f2 + t12 * a.f2 * m.f1 + t22 * a.f1 * m.f1;
  return d != 0.0 ? s / d : s;
}

// The bilinear value of one table in the cell.
inline double bilinear(const double* tab, int na, const CellWeights& w) {
  const Cell& c = w.cell;
  return bilinear_corners(table_at(tab, na, c.ia1, c.im1), table_at(tab, na, c.ia2, c.im1),
                          table_at(tab, na, c.ia1, c.im2), table_at(tab, na, c.ia2, c.im2),
                          c.ia1 == c.ia2, c.im1 == c.im2, w.a, w.m, w.d);
}

}  // namespace
}  // namespace vestrano
