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
// (n - 1, n), and one on an interior node in the cell above that node (the
// terms are continuous there; their slopes are those of the cell above).
// The value in the cell is the library's bilinear rule itself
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

#include "frame/scratch.h"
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
  // Written to compile to conditional moves: the branch on a mean is not
  // predictable.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    const bool up = nodes[mid] <= v;
    lo = up ? mid : lo;
    hi = up ? hi : mid;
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

inline bool node_grid_ok(const NodeGrid& g) {
  return axis_ok(g.agrid, g.na) && axis_ok(g.mgrid, g.nm);
}

// The storage slot of table k (0..6) in a CorrectionTerms record, read as an
// array of seven doubles: c, amat(1,1), amat(2,1), amat(1,2), amat(2,2),
// avec(1), avec(2). The matrix tables come row by row (tm11, tm12, tm21,
// tm22), the storage column by column.
constexpr int kTableSlot[7] = {0, 1, 3, 2, 4, 5, 6};

inline double& term_slot(CorrectionTerms& t, int k) {
  switch (kTableSlot[k]) {
    case 0:
      return t.c;
    case 5:
      return t.avec[0];
    case 6:
      return t.avec[1];
    default:
      return t.amat[kTableSlot[k] - 1];
  }
}

// The derivatives of one table in a located cell along the mean and along
// the dispersion.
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

// The slopes of the seven tables (table order) over one mean cell at the
// pass's dispersion: along the mean a constant, along the dispersion a
// linear function of the mean, da0 + da1 (mu - m1).
struct CellSlopes {
  double m1;
  double dmu[7];
  double da0[7];
  double da1[7];
};

// The lookup of one pass: the dispersion is located once, and the slopes of
// every mean cell (slot 0 below the first node, k for the cell (k, k + 1),
// nm above the last node) are worked out once.
class PassLookup {
 public:
  PassLookup(const NodeGrid& g, double alpha) noexcept
      : g_(g),
        lib_{g.agrid[0], g.agrid[g.na - 1], g.mgrid[0], g.mgrid[g.nm - 1], g.agrid,
             g.na,       g.mgrid,           g.nm,       g.tables},
        alpha_(alpha),
        acell_(locate_on_nodes(alpha, g.agrid, g.na)) {
    if (!slopes_.reset(static_cast<std::size_t>(g.nm) + 1)) return;
    for (int slot = 0; slot <= g.nm; ++slot) {
      Cell cell{acell_.lo, acell_.hi, slot == 0 ? 1 : slot, slot == 0 ? 1 : slot + 1};
      if (slot == g.nm) cell.im1 = cell.im2 = g.nm;
      CellSlopes& cs = slopes_[static_cast<std::size_t>(slot)];
      cs.m1 = g.mgrid[cell.im1 - 1];
      const double lo[2] = {cs.m1, alpha};
      const double hi[2] = {g.mgrid[cell.im2 - 1], alpha};
      const CellWeights w1 = cell_weights(lo, cell, g.agrid, g.mgrid);
      const CellWeights w2 = cell_weights(hi, cell, g.agrid, g.mgrid);
      for (int k = 0; k < 7; ++k) {
        const TableSlopes s1 = bilinear_slopes(g.tables.t[k], g.na, w1);
        cs.dmu[k] = s1.dmu;
        cs.da0[k] = s1.dalpha;
        cs.da1[k] = 0.0;
        if (cell.im1 != cell.im2) {
          const TableSlopes s2 = bilinear_slopes(g.tables.t[k], g.na, w2);
          cs.da1[k] = (s2.dalpha - s1.dalpha) / w1.wm;
        }
      }
    }
    ok_ = true;
  }
  PassLookup(const PassLookup&) = delete;
  PassLookup& operator=(const PassLookup&) = delete;

  bool ok() const { return ok_; }
  const AxisCell& alpha_cell() const { return acell_; }

  struct Point {
    CorrectionTerms at;
    const CellSlopes* slopes;
    int side;  // of the mean: -1 below (or not a number), 0 inside, +1 above
  };

  // The terms at (mu, alpha) by the library's own bilinear rule (the seven
  // tables of terms_in_cell, tables/terms.h), and the slopes
  // of the mean's cell.
  Point at(double mu) const {
    const AxisCell mc = locate_on_nodes(mu, g_.mgrid, g_.nm);
    const Cell cell{acell_.lo, acell_.hi, mc.lo, mc.hi};
    const double pt[2] = {mu, alpha_};
    Point out;
    out.at = terms_in_cell(lib_, pt, cell);
    const int slot = mc.side < 0 ? 0 : (mc.side > 0 ? g_.nm : mc.lo);
    out.slopes = &slopes_[static_cast<std::size_t>(slot)];
    out.side = mc.side;
    return out;
  }

 private:
  NodeGrid g_;
  Grid lib_;  // the same grid as the library's lookups take it (bounds unused)
  double alpha_;
  AxisCell acell_;
  bool ok_ = false;
  Scratch<CellSlopes> slopes_;
};

// The slopes of table k at mean mu in its cell: along the mean, then along
// the dispersion.
inline double slope_mu(const CellSlopes& s, int k) { return s.dmu[k]; }
inline double slope_alpha(const CellSlopes& s, int k, double mu) {
  return s.da0[k] + s.da1[k] * (mu - s.m1);
}

// The slopes as CorrectionTerms records (storage slots).
inline void slope_terms(const CellSlopes& s, double mu, CorrectionTerms* dmu,
                        CorrectionTerms* dalpha) {
  for (int k = 0; k < 7; ++k) {
    term_slot(*dmu, k) = slope_mu(s, k);
    term_slot(*dalpha, k) = slope_alpha(s, k, mu);
  }
}

}  // namespace
}  // namespace vestrano
