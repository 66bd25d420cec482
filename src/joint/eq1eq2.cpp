// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eq1eq2_(alpha, x, y, mu, fac, aux, idx, n, nmu, alo, ahi, mlo, mhi, agrid, na,
//         mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2, w, wt, muo, faco,
//         auxo, ctr1, dctr1, dwt, eq1, eq2, iwarn, stat):
// the two joint robust estimating equations for the mean at one dispersion,
//
//   eq1 = sum_i x_i t_i fac(r_i),  eq2 = sum_i t_i fac(r_i),
//   t_i = (W_i w_i)(s1_i - avec1(r_i)),
//
// with W_i the Huber-type weight (robust/huber.h) of the score pair of y_i at
// mu(r_i) under the row's terms, and per observation the weight, the row
// values it uses, and difference quotients along the mean of the first
// centring component and of the weight between the two mean nodes of the
// row's cell, divided by the nominal spacing h = (mhi - mlo)/(nm - 1).
//
//   alpha            in   real: the dispersion
//   x                in   real[n]: factor of the first equation
//   y                in   real[n]: counts, by position
//   mu, fac, aux     in   real[nmu]: mean, row factor, copied row value
//   idx              in   integer[n]: row of each observation, in 1..nmu
//   n, nmu           in   integer: observations and rows
//   alo .. tv2       in   grid and seven tables, as for ftitaabn_
//   w                in   real[n]: observation weights
//   wt, muo, faco, auxo, ctr1, dctr1, dwt
//                    out  real[n]: written for i = 1..n only
//   eq1, eq2         out  real: the two sums
//   iwarn            in   integer: non-zero reports a point outside the grid
//   stat             out  integer: location status of row nmu (not written
//                         when nmu <= 0)
//
// One extended lookup per row (rows no observation uses included); three
// score pairs per observation, at the row's mean and at the two nodes, which
// share the sum of nb/sums.h. After the sums, warning 400 + (largest status)
// with label "FTITAABN" when that status and iwarn are both non-zero.
//
// Scratch: the node terms and three sets of score constants per row (29 reals
// a row) and the running sums, released before the warning is printed.
//
// An idx(i) outside 1..nmu, n >= 1 with nmu <= 0, or (when there are rows) a
// grid with fewer than two nodes on an axis or unordered bounds ends the call
// with "Input parameter error(s) in EQ1EQ2  " before anything is read or
// allocated.
#include <cstddef>

#include "frame/export.h"
#include "frame/messages.h"
#include "frame/prefetch.h"
#include "frame/scratch.h"
#include "nb/rows.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "robust/huber.h"
#include "robust/robust_sum.h"
#include "tables/terms.h"
#include "vestrano.h"

namespace {

constexpr const char* kLabel = vestrano::routine_label("EQ1EQ2  ");

// What the lookups at the two mean nodes give. They depend on the row only
// through its node cell (and on alpha, fixed for the call), so rows in the
// same cell share them: they are formed once per cell that a row falls in.
struct NodeCell {
  vestrano::CorrectionTerms lo, hi;   // terms at mnode1, mnode2
  vestrano::ScoreConstants klo, khi;  // score constants at mnode1, mnode2
  double dctr1;                       // (avec1 at mnode2 - avec1 at mnode1) / h
};

// The node cells of one call, filled as rows first reach them. ok() is
// false when the scratch could not be obtained.
class NodeCells {
 public:
  NodeCells(vestrano::DispersionLookup& look, double alpha, double h) noexcept
      : look_(look), alpha_(alpha), h_(h) {
    const auto ncell = static_cast<std::size_t>(look.grid().nm - 1);
    ok_ = cells_.reset(ncell) && filled_.reset_zeroed(ncell);
  }

  bool ok() const { return ok_; }

  // The node cell of a row whose mean lies in mean cell m (the cell moved
  // onto two adjacent nodes, as the extended lookup moves it).
  const NodeCell& at(const vestrano::AxisCell& m) {
    using namespace vestrano;
    const Grid& g = look_.grid();
    const AxisCell c = node_cell(m, g.nm);
    const auto k = static_cast<std::size_t>(c.lo - 1);
    NodeCell& cell = cells_[k];
    if (filled_[k]) return cell;
    const double mnode1 = g.mgrid[c.lo - 1];
    const double mnode2 = g.mgrid[c.hi - 1];
    cell.lo = look_.terms(mnode1, c);
    cell.hi = look_.terms(mnode2, c);
    cell.klo = score_constants(mnode1, alpha_);
    cell.khi = score_constants(mnode2, alpha_);
    cell.dctr1 = (cell.hi.avec[0] - cell.lo.avec[0]) / h_;
    filled_[k] = 1;
    return cell;
  }

 private:
  vestrano::DispersionLookup& look_;
  double alpha_, h_;
  bool ok_ = false;
  vestrano::Scratch<NodeCell> cells_;
  vestrano::Scratch<char> filled_;
};

// A row's terms and score constants at its mean, and its node cell.
struct JointRow {
  vestrano::CorrectionTerms at;
  vestrano::ScoreConstants k;
  const NodeCell* node;
};

struct Outputs {
  double *wt, *muo, *faco, *auxo, *ctr1, *dctr1, *dwt;
};

struct JointEval {
  bool ok;
  double eq1, eq2;
  int smax, stat;
};

JointEval evaluate(double alpha, const double* x, const double* y, const double* mu,
                   const double* fac, const double* aux, const int* idx, int n, int nmu,
                   const vestrano::Grid& g, const double* w, const Outputs& o) noexcept {
  using namespace vestrano;
  JointEval out{false, 0.0, 0.0, 0, 0};
  if (nmu < 1) {  // then n < 1 too: nothing to look up or sum
    out.ok = true;
    return out;
  }
  // The joint equations divide the node differences by the nominal spacing
  // of the mean nodes, not by the spacing of the cell's own nodes: the
  // quotients are those of the grid the tables were built on, whose nodes
  // are equally spaced over [mlo, mhi], and they stay finite where two node
  // values a caller supplied coincide.
  const double h = (g.mhi - g.mlo) / static_cast<double>(g.nm - 1);
  DispersionLookup look(g, alpha);
  NodeCells cells(look, alpha, h);
  const bool fused = one_row_each(idx, n, nmu);
  Scratch<JointRow> rows;
  if (!cells.ok() || (!fused && !rows.reset(row_count(nmu)))) return out;
  out.ok = true;
  RowStatus status;
  auto row_into = [&](int r, JointRow& row) VESTRANO_INLINE {
    const AxisCell m = look.row_terms(mu[r], r == nmu - 1, status, row.at);
    row.k = score_constants(mu[r], alpha);
    row.node = &cells.at(m);
  };
  if (!fused)
    for (int r = 0; r < nmu; ++r) row_into(r, rows[static_cast<std::size_t>(r)]);
  auto finish = [&]() {
    out.smax = status.smax;
    out.stat = status.last;
    return out;
  };
  if (n < 1) return finish();
  const double inv_alpha = inverse_dispersion(alpha);
  const TermCodes codes(y, n);
  // Observation i at row r: its outputs, and its terms of the two sums.
  auto observe = [&](int i, int r, double S, const JointRow& row) VESTRANO_INLINE {
    const NodeCell& node = *row.node;
    o.muo[i] = mu[r];
    o.faco[i] = fac[r];
    o.auxo[i] = aux[r];
    o.ctr1[i] = row.at.avec[0];
    o.dctr1[i] = node.dctr1;
    const ScorePair s = score_pair(y[i], S, row.k, alpha, inv_alpha, kScoreTol);
    const double wti = huber_weight(s, row.at).weight;
    o.wt[i] = wti;
    const double wlo =
        huber_weight(score_pair(y[i], S, node.klo, alpha, inv_alpha, kScoreTol), node.lo).weight;
    const double whi =
        huber_weight(score_pair(y[i], S, node.khi, alpha, inv_alpha, kScoreTol), node.hi).weight;
    o.dwt[i] = (whi - wlo) / h;
    const double ti = (wti * w[i]) * (s.s1 - row.at.avec[0]);
    out.eq1 += (x[i] * ti) * fac[r];
    out.eq2 += ti * fac[r];
  };
  with_count_sums(codes, alpha, [&](auto sum_of) {
    if (fused) {  // block by block, as eqalpha_ does (robust/robust_sum.h)
      JointRow block[kRowBlock];
      for (int i0 = 0; i0 < n; i0 += kRowBlock) {
        const int len = n - i0 < kRowBlock ? n - i0 : kRowBlock;
        for (int b = 0; b < len; ++b) row_into(idx[i0 + b] - 1, block[b]);
        for (int b = 0; b < len; ++b) observe(i0 + b, idx[i0 + b] - 1, sum_of(i0 + b), block[b]);
      }
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n)
        prefetch_record(&rows[static_cast<std::size_t>(idx[i + kPrefetchAhead] - 1)]);
      const int r = idx[i] - 1;
      observe(i, r, sum_of(i), rows[static_cast<std::size_t>(r)]);
    }
  });
  return finish();
}

}  // namespace

VESTRANO_EXPORT void eq1eq2_(const double* alpha, const double* x, const double* y,
                             const double* mu, const double* fac, const double* aux, const int* idx,
                             const int* n, const int* nmu, const double* alo, const double* ahi,
                             const double* mlo, const double* mhi, const double* agrid,
                             const int* na, const double* mgrid, const int* nm, const double* tc,
                             const double* tm11, const double* tm12, const double* tm21,
                             const double* tm22, const double* tv1, const double* tv2,
                             const double* w, double* wt, double* muo, double* faco, double* auxo,
                             double* ctr1, double* dctr1, double* dwt, double* eq1, double* eq2,
                             const int* iwarn, int* stat) {
  using namespace vestrano;
  const Grid g =
      make_grid(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  if (!rows_and_grid_ok(idx, *n, *nmu, g)) input_error(kLabel);
  const Outputs o{wt, muo, faco, auxo, ctr1, dctr1, dwt};
  const JointEval e = evaluate(*alpha, x, y, mu, fac, aux, idx, *n, *nmu, g, w, o);
  if (!e.ok) input_error(kLabel);
  *eq1 = e.eq1;
  *eq2 = e.eq2;
  if (*nmu >= 1) *stat = e.stat;
  if (e.smax != 0 && *iwarn != 0) warn(kOutsideGrid + e.smax, kFtitaabnLabel);
}
