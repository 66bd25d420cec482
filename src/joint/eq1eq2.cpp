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
#include "frame/scratch.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "robust/huber.h"
#include "robust/robust_sum.h"
#include "tables/terms.h"
#include "vestrano.h"

namespace {

constexpr char kLabel[] = "EQ1EQ2  ";

struct JointRow {
  vestrano::NodeTerms t;
  vestrano::ScoreConstants k, k1, k2;  // at mu(r), mnode1, mnode2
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
  JointEval out{true, 0.0, 0.0, 0, 0};
  Scratch<JointRow> rows;
  if (!rows.reset(row_count(nmu))) {
    out.ok = false;
    return out;
  }
  for (int r = 0; r < nmu; ++r) {
    const double pt[2] = {mu[r], alpha};
    JointRow& row = rows[static_cast<std::size_t>(r)];
    row.t = lookup_node_terms(g, pt);
    row.k = score_constants(mu[r], alpha);
    row.k1 = score_constants(row.t.mnode1, alpha);
    row.k2 = score_constants(row.t.mnode2, alpha);
    if (row.t.stat > out.smax) out.smax = row.t.stat;
    out.stat = row.t.stat;
  }
  if (n >= 1) {
    const double h = (g.mhi - g.mlo) / static_cast<double>(g.nm - 1);
    const double k2 = inverse_dispersion(alpha);
    const TermCounts terms(y, n);
    const CountSums sums(terms, alpha);
    auto sum_up = [&](auto sum_of) {
      for (int i = 0; i < n; ++i) {
        if (i + kPrefetchAhead < n)
          prefetch_record(&rows[static_cast<std::size_t>(idx[i + kPrefetchAhead] - 1)]);
        const int r = idx[i] - 1;
        const JointRow& row = rows[static_cast<std::size_t>(r)];
        const NodeTerms& t = row.t;
        o.muo[i] = mu[r];
        o.faco[i] = fac[r];
        o.auxo[i] = aux[r];
        o.ctr1[i] = t.at.avec[0];
        o.dctr1[i] = (t.hi.avec[0] - t.lo.avec[0]) / h;
        const double S = sum_of(i);
        const ScorePair s = score_pair(y[i], S, row.k, alpha, k2, kScoreTol);
        const double wti = huber_weight(s, t.at).weight;
        o.wt[i] = wti;
        const double wlo =
            huber_weight(score_pair(y[i], S, row.k1, alpha, k2, kScoreTol), t.lo).weight;
        const double whi =
            huber_weight(score_pair(y[i], S, row.k2, alpha, k2, kScoreTol), t.hi).weight;
        o.dwt[i] = (whi - wlo) / h;
        const double ti = (wti * w[i]) * (s.s1 - t.at.avec[0]);
        out.eq1 += (x[i] * ti) * fac[r];
        out.eq2 += ti * fac[r];
      }
    };
    if (sums.ok()) {
      sum_up([&](int i) { return sums(terms.code(i)); });
    } else {
      sum_up([&](int i) { return plain_sum(y[i], alpha); });
    }
  }
  return out;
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
  if (e.smax != 0 && *iwarn != 0) warn(kOutsideGrid + e.smax, "FTITAABN");
}
