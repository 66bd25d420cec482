// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Lookup of the correction terms on axes whose nodes are strictly increasing
// but not necessarily equally spaced (a log-spaced mean axis, for instance),
// with the derivatives of the terms along the mean and along the dispersion.
//
// A coordinate is placed by binary search over the node values, not by the
// arithmetic of tables/grid.h (which assumes equal spacing). The cell, its
// collapsed form outside the range and the status follow the library's
// rules: below the first node (or not a number) both indices 1, above the
// last node both indices n, a coordinate on the last node in the last cell
// (n - 1, n). The value in the cell is the library's bilinear rule itself
// (tables/grid.h), so on an equally spaced axis, whenever both searches name
// the same cell, the terms are the same doubles as those of ftitaab_.
//
// Inside a cell the bilinear form is linear in the mean at fixed dispersion
// and linear in the dispersion at fixed mean, so its derivatives along either
// axis are exact:
//
//   dT/dmu    = ((T12 - T11)(a2 - alpha) + (T22 - T21)(alpha - a1)) / D
//   dT/dalpha = ((T21 - T11)(m2 - mu) + (T22 - T12)(mu - m1)) / D
//
// (D = (a2 - a1)(m2 - m1)). Beyond the range the table is continued as a
// constant, so the derivative along a collapsed axis is 0.
#pragma once

#include <cmath>

#include "tables/grid.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

// At least two nodes, every one finite, each above the one before.
inline bool axis_ok(const double* nodes, int n) {
  if (n < 2) return false;
  if (!std::isfinite(nodes[0])) return false;
  for (int k = 1; k < n; ++k)
    if (!std::isfinite(nodes[k]) || !(nodes[k] > nodes[k - 1])) return false;
  return true;
}

// The cell of v on the axis (n >= 2 strictly increasing nodes), as
// locate_axis() reports it.
inline AxisCell locate_on_nodes(double v, const double* nodes, int n) {
  if (v < nodes[0]) return {1, 1, -1};
  if (v > nodes[n - 1]) return {n, n, 1};
  if (!(v >= nodes[0])) return {1, 1, -1};  // not a number
  // Invariant: nodes[lo] <= v, and v < nodes[hi] unless hi is the last node,
  // so a v on the last node stays in the last cell.
  int lo = 0;
  int hi = n - 1;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (nodes[mid] <= v) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return {lo + 1, lo + 2, 0};
}

// The grid as this lookup receives it: nodes and the seven tables.
struct NodeGrid {
  const double* agrid;
  int na;
  const double* mgrid;
  int nm;
  Tables tables;
};

inline bool node_grid_ok(const NodeGrid& g) { return axis_ok(g.agrid, g.na) && axis_ok(g.mgrid, g.nm); }

// The storage slot of table k (0..6) in a CorrectionTerms record, read as an
// array of seven doubles: c, amat(1,1), amat(2,1), amat(1,2), amat(2,2),
// avec(1), avec(2). The matrix tables come row by row (tm11, tm12, tm21,
// tm22), the storage column by column.
constexpr int kTableSlot[7] = {0, 1, 3, 2, 4, 5, 6};

inline double& term_slot(CorrectionTerms& t, int k) {
  switch (kTableSlot[k]) {
    case 0: return t.c;
    case 5: return t.avec[0];
    case 6: return t.avec[1];
    default: return t.amat[kTableSlot[k] - 1];
  }
}

// The derivatives of one table in a located cell along the mean (slope[0])
// and along the dispersion (slope[1]).
struct TableSlopes {
  double dmu, dalpha;
};

inline TableSlopes bilinear_slopes(const double* tab, int na, const CellWeights& w) {
  const Cell& c = w.cell;
  const bool flat_a = c.ia1 == c.ia2;
  const bool flat_m = c.im1 == c.im2;
  if (flat_a && flat_m) return {0.0, 0.0};
  const double t11 = table_at(tab, na, c.ia1, c.im1);
  if (flat_m) {
    const double t21 = table_at(tab, na, c.ia2, c.im1);
    return {0.0, (t21 - t11) / w.wa};
  }
  const double t12 = table_at(tab, na, c.ia1, c.im2);
  if (flat_a) return {(t12 - t11) / w.wm, 0.0};
  const double t21 = table_at(tab, na, c.ia2, c.im1);
  const double t22 = table_at(tab, na, c.ia2, c.im2);
  return {((t12 - t11) * w.fa2 + (t22 - t21) * w.fa1) / w.d,
          ((t21 - t11) * w.fm2 + (t22 - t12) * w.fm1) / w.d};
}

// The terms at a point and their derivatives along the two axes.
struct TermsAndSlopes {
  CorrectionTerms at, dmu, dalpha;
};

inline TermsAndSlopes terms_and_slopes(const NodeGrid& g, const double* pt, const Cell& cell) {
  const CellWeights w = cell_weights(pt, cell, g.agrid, g.mgrid);
  TermsAndSlopes out;
  for (int k = 0; k < 7; ++k) {
    term_slot(out.at, k) = bilinear(g.tables.t[k], g.na, w);
    const TableSlopes s = bilinear_slopes(g.tables.t[k], g.na, w);
    term_slot(out.dmu, k) = s.dmu;
    term_slot(out.dalpha, k) = s.dalpha;
  }
  return out;
}

}  // namespace
}  // namespace vestrano
