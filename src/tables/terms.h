// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The correction terms at a point: the bound c, the standardising matrix amat
// (stored (1,1), (2,1), (1,2), (2,2)) and the centring vector avec, each
// interpolated from its table. The seven tables come in the order
// tc, tm11, tm12, tm21, tm22, tv1, tv2: the matrix row by row, so tm12 fills
// storage slot 3 and tm21 slot 2.
#pragma once

#include "tables/grid.h"

namespace vestrano {
namespace {

struct Tables {
  const double* t[7];  // tc, tm11, tm12, tm21, tm22, tv1, tv2
};

struct CorrectionTerms {
  double c;
  double amat[4];
  double avec[2];
};

// The grid and its tables as the lookups receive them.
struct Grid {
  double alo, ahi, mlo, mhi;
  const double* agrid;
  int na;
  const double* mgrid;
  int nm;
  Tables tables;
};

inline Grid make_grid(const double* alo, const double* ahi, const double* mlo, const double* mhi,
                      const double* agrid, const int* na, const double* mgrid, const int* nm,
                      const double* tc, const double* tm11, const double* tm12, const double* tm21,
                      const double* tm22, const double* tv1, const double* tv2) {
  return {*alo, *ahi, *mlo, *mhi, agrid, *na, mgrid, *nm, {{tc, tm11, tm12, tm21, tm22, tv1, tv2}}};
}

inline bool grid_ok(const Grid& g) { return grid_ok(g.alo, g.ahi, g.na, g.mlo, g.mhi, g.nm); }

inline Location locate(const Grid& g, const double* pt) {
  return gridloc(pt, g.alo, g.ahi, g.mlo, g.mhi, g.na, g.nm);
}

// The seven bilinear values at pt in the cell, into their storage slots.
inline CorrectionTerms terms_in_cell(const Grid& g, const double* pt, const Cell& cell) {
  const CellWeights w = cell_weights(pt, cell, g.agrid, g.mgrid);
  const Tables& t = g.tables;
  CorrectionTerms out;
  out.c = bilinear(t.t[0], g.na, w);
  out.amat[0] = bilinear(t.t[1], g.na, w);
  out.amat[2] = bilinear(t.t[2], g.na, w);
  out.amat[1] = bilinear(t.t[3], g.na, w);
  out.amat[3] = bilinear(t.t[4], g.na, w);
  out.avec[0] = bilinear(t.t[5], g.na, w);
  out.avec[1] = bilinear(t.t[6], g.na, w);
  return out;
}

struct PointTerms {
  CorrectionTerms terms;
  int stat;
};

// The table-set lookup: locate once, interpolate the seven tables.
inline PointTerms lookup_terms(const Grid& g, const double* pt) {
  const Location loc = locate(g, pt);
  return {terms_in_cell(g, pt, loc.cell), loc.stat};
}

// The extended lookup: the terms at the point and at the two mean nodes of
// its cell, at the point's dispersion. The mean indices are moved onto two
// adjacent nodes: (1, 2) below the range, (nm - 1, nm) above it; the
// dispersion indices are kept.
struct NodeTerms {
  CorrectionTerms at, lo, hi;
  double mnode1, mnode2;
  int stat;
};

inline NodeTerms lookup_node_terms(const Grid& g, const double* pt) {
  const Location loc = locate(g, pt);
  NodeTerms out;
  out.stat = loc.stat;
  out.at = terms_in_cell(g, pt, loc.cell);
  Cell cell = loc.cell;
  if (cell.im2 == 1) cell.im2 = 2;
  if (cell.im1 == g.nm) cell.im1 = g.nm - 1;
  out.mnode1 = g.mgrid[cell.im1 - 1];
  out.mnode2 = g.mgrid[cell.im2 - 1];
  const double p1[2] = {out.mnode1, pt[1]};
  const double p2[2] = {out.mnode2, pt[1]};
  out.lo = terms_in_cell(g, p1, cell);
  out.hi = terms_in_cell(g, p2, cell);
  return out;
}

// Writes c, amat[4], avec[2].
inline void store_terms(const CorrectionTerms& t, double* c, double* amat, double* avec) {
  *c = t.c;
  for (int k = 0; k < 4; ++k) amat[k] = t.amat[k];
  avec[0] = t.avec[0];
  avec[1] = t.avec[1];
}

}  // namespace
}  // namespace vestrano
