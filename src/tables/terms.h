// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The correction terms at a point: the bound c, the standardising matrix amat
// (stored (1,1), (2,1), (1,2), (2,2)) and the centring vector avec, each
// interpolated from its table. The seven tables come in the order
// tc, tm11, tm12, tm21, tm22, tv1, tv2: the matrix row by row, so tm12 fills
// storage slot 3 and tm21 slot 2.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "frame/scratch.h"
#include "tables/grid.h"

namespace vestrano {
namespace {

// The number of correction quantities: c, the four of amat, the two of avec.
constexpr int kTermCount = 7;

struct Tables {
  const double* t[kTermCount];  // tc, tm11, tm12, tm21, tm22, tv1, tv2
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

// The place of the k-th of the seven quantities, in their fixed order, in
// the record: the matrix arrives row by row and is stored column by column.
// Every routine that reads or writes the seven quantities goes through this.
inline void set_term(CorrectionTerms& t, int k, double v) {
  // In the order tc, tm11, tm12, tm21, tm22, tv1, tv2.
  double* const slot[kTermCount] = {&t.c,       &t.amat[0], &t.amat[2], &t.amat[1],
                                    &t.amat[3], &t.avec[0], &t.avec[1]};
  *slot[k] = v;
}

// Calls f(k) for k = 0..kTermCount-1, each k a constant after inlining, so
// that set_term() resolves to a plain store.
template <class F, int... K>
inline void each_term(F&& f, std::integer_sequence<int, K...>) {
  (f(K), ...);
}

template <class F>
inline void each_term(F&& f) {
  each_term(f, std::make_integer_sequence<int, kTermCount>());
}

// The seven bilinear values at pt in the cell, into their storage slots.
inline CorrectionTerms terms_in_cell(const Grid& g, const double* pt, const Cell& cell) {
  const CellWeights w = cell_weights(pt, cell, g.agrid, g.mgrid);
  CorrectionTerms out;
  each_term([&](int k) { set_term(out, k, bilinear(g.tables.t[k], g.na, w)); });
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

// The mean cell of the lookups at the nodes: the located one moved onto two
// adjacent nodes.
inline AxisCell node_cell(AxisCell m, int nm) {
  if (m.hi == 1) m.hi = 2;
  if (m.lo == nm) m.lo = nm - 1;
  return m;
}

inline NodeTerms lookup_node_terms(const Grid& g, const double* pt) {
  const Location loc = locate(g, pt);
  NodeTerms out;
  out.stat = loc.stat;
  out.at = terms_in_cell(g, pt, loc.cell);
  const AxisCell m = node_cell({loc.cell.im1, loc.cell.im2, 0}, g.nm);
  const Cell cell{loc.cell.ia1, loc.cell.ia2, m.lo, m.hi};
  out.mnode1 = g.mgrid[cell.im1 - 1];
  out.mnode2 = g.mgrid[cell.im2 - 1];
  const double p1[2] = {out.mnode1, pt[1]};
  const double p2[2] = {out.mnode2, pt[1]};
  out.lo = terms_in_cell(g, p1, cell);
  out.hi = terms_in_cell(g, p2, cell);
  return out;
}

// The location statuses of the rows of one evaluation, as the routines that
// look rows up report them: the largest, and that of the last row.
struct RowStatus {
  int smax = 0;
  int last = 0;
  void note(int stat, bool last_row) {
    if (stat > smax) smax = stat;
    if (last_row) last = stat;
  }
};

// The lookups of many rows at one dispersion. The dispersion axis is the same
// for every row of an evaluation, so it is located and weighted once; so are
// the first products t(ia1, j) (a2 - alpha) and t(ia2, j) (alpha - a1) of the
// bilinear sum of each mean column j that a row reaches. Each row then
// locates its mean and completes the sum. The values are those of
// lookup_terms() at (mu, alpha), bit for bit: the same corners, weights and
// order of operations, only found fewer times. The seven tables of a column
// sit side by side, so that the compiler may form them two or four at a time
// (each lane rounds as the scalar operation would).
class DispersionLookup {
 public:
  DispersionLookup(const Grid& g, double alpha) noexcept
      : g_(g),
        a_(locate_axis(alpha, g.alo, g.ahi, g.na)),
        aw_(axis_weights(alpha, a_.lo, a_.hi, g.agrid)) {
    // Without the scratch every row takes the corner-by-corner rule.
    const auto nm = static_cast<std::size_t>(g.nm);
    if (a_.lo != a_.hi && columns_.reset(nm) && filled_.reset_zeroed(nm)) products_ = true;
  }

  DispersionLookup(const DispersionLookup&) = delete;
  DispersionLookup& operator=(const DispersionLookup&) = delete;

  const Grid& grid() const { return g_; }

  // The mean side of a row's cell.
  AxisCell mean_cell(double mu) const { return locate_axis(mu, g_.mlo, g_.mhi, g_.nm); }

  // The location status of (mu, alpha), mu in mean cell m.
  int stat(const AxisCell& m) const { return location_stat(a_.side, m.side); }

  // The terms of a row with mean mu, written into out, and its status noted:
  // the mean cell of the row.
  AxisCell row_terms(double mu, bool last_row, RowStatus& status, CorrectionTerms& out) {
    const AxisCell m = mean_cell(mu);
    status.note(stat(m), last_row);
    terms_into(mu, m, out);
    return m;
  }

  // The seven terms at (mu, alpha), mu in mean cell m.
  CorrectionTerms terms(double mu, const AxisCell& m) {
    CorrectionTerms out;
    terms_into(mu, m, out);
    return out;
  }

  // The same, written into out (which a loop may keep in place rather than
  // copy from a returned record).
  void terms_into(double mu, const AxisCell& m, CorrectionTerms& out) {
    const AxisWeights mw = axis_weights(mu, m.lo, m.hi, g_.mgrid);
    const double d = aw_.w * mw.w;
    const ColumnProducts* c1 = nullptr;
    const ColumnProducts* c2 = nullptr;
    if (products_ && m.lo != m.hi && !std::isnan(d) && !std::isnan(mw.f1) && !std::isnan(mw.f2) &&
        (c1 = column(m.lo)) != nullptr && (c2 = column(m.hi)) != nullptr) {
      double v[kLanes];
      for (int k = 0; k < kLanes; ++k)
        v[k] = c1->p[k] * mw.f2 + c1->q[k] * mw.f2 + c2->p[k] * mw.f1 + c2->q[k] * mw.f1;
      if (d != 0.0)
        for (int k = 0; k < kLanes; ++k) v[k] = v[k] / d;
      each_term([&](int k) { set_term(out, k, v[k]); });
      return;
    }
    const bool flat_a = a_.lo == a_.hi;
    const bool flat_m = m.lo == m.hi;
    const std::ptrdiff_t na = g_.na;
    const std::ptrdiff_t i11 = (a_.lo - 1) + (m.lo - 1) * na;
    const std::ptrdiff_t i21 = (a_.hi - 1) + (m.lo - 1) * na;
    const std::ptrdiff_t i12 = (a_.lo - 1) + (m.hi - 1) * na;
    const std::ptrdiff_t i22 = (a_.hi - 1) + (m.hi - 1) * na;
    each_term([&](int k) {
      const double* t = g_.tables.t[k];
      set_term(out, k,
               bilinear_corners(t[i11], t[i21], t[i12], t[i22], flat_a, flat_m, aw_, mw, d));
    });
  }

 private:
  // The seven tables padded to eight lanes (the last one zero).
  static constexpr int kLanes = 8;
  struct ColumnProducts {
    double p[kLanes];  // t(ia1, j) (a2 - alpha)
    double q[kLanes];  // t(ia2, j) (alpha - a1)
  };

  // The products of column j, or null when one of them is not a number.
  // Then the row takes the corner-by-corner rule: two different NaNs (R's
  // NA among them) meeting in an operation give the payload of one operand,
  // and which one is the compiler's choice of operand order, so only the
  // same sequence of scalar operations is sure to give the same NaN.
  const ColumnProducts* column(int j) {
    const auto c = static_cast<std::size_t>(j - 1);
    ColumnProducts& col = columns_[c];
    if (filled_[c] == 0) {
      const std::ptrdiff_t i1 = (a_.lo - 1) + static_cast<std::ptrdiff_t>(j - 1) * g_.na;
      const std::ptrdiff_t i2 = (a_.hi - 1) + static_cast<std::ptrdiff_t>(j - 1) * g_.na;
      bool nan = false;
      for (int k = 0; k < kTermCount; ++k) {
        col.p[k] = g_.tables.t[k][i1] * aw_.f2;
        col.q[k] = g_.tables.t[k][i2] * aw_.f1;
        nan = nan || std::isnan(col.p[k]) || std::isnan(col.q[k]);
      }
      col.p[kLanes - 1] = 0.0;
      col.q[kLanes - 1] = 0.0;
      filled_[c] = nan ? 2 : 1;
    }
    return filled_[c] == 1 ? &col : nullptr;
  }

  const Grid& g_;
  AxisCell a_;
  AxisWeights aw_;
  bool products_ = false;
  Scratch<ColumnProducts> columns_;
  Scratch<char> filled_;
};

// Writes c, amat[4], avec[2].
inline void store_terms(const CorrectionTerms& t, double* c, double* amat, double* avec) {
  *c = t.c;
  for (int k = 0; k < 4; ++k) amat[k] = t.amat[k];
  avec[0] = t.avec[0];
  avec[1] = t.avec[1];
}

}  // namespace
}  // namespace vestrano
