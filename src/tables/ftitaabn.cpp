// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitaabn_(pt, alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21,
//           tm22, tv1, tv2, c, c1, c2, amat, amat1, amat2, avec, avec1, avec2,
//           mnode1, mnode2, stat):
// the correction terms at a point and at the lower and upper mean nodes of its
// cell, all at the point's dispersion; the joint equations take differences
// of the node terms along the mean.
//
//   arguments 1..16     in   as for ftitaab_
//   c, c1, c2           out  real: bound at the point, lower node, upper node
//   amat, amat1, amat2  out  real[4]: matrices, column by column
//   avec, avec1, avec2  out  real[2]: centring vectors
//   mnode1, mnode2      out  real: the two mean nodes, one spacing apart:
//                            (mgrid(1), mgrid(2)) below the mean range,
//                            (mgrid(nm-1), mgrid(nm)) above it, the point's
//                            own cell inside
//   stat                out  integer: location status 0..4 of the point
//
// A grid with fewer than two nodes on an axis or bounds that are not ordered
// ends the call with "Input parameter error(s) in FTITAABN" before any table
// is read.
#include "frame/export.h"
#include "frame/messages.h"
#include "tables/terms.h"
#include "vestrano.h"

VESTRANO_EXPORT void ftitaabn_(const double* pt, const double* alo, const double* ahi,
                               const double* mlo, const double* mhi, const double* agrid,
                               const int* na, const double* mgrid, const int* nm, const double* tc,
                               const double* tm11, const double* tm12, const double* tm21,
                               const double* tm22, const double* tv1, const double* tv2, double* c,
                               double* c1, double* c2, double* amat, double* amat1, double* amat2,
                               double* avec, double* avec1, double* avec2, double* mnode1,
                               double* mnode2, int* stat) {
  using namespace vestrano;
  const Grid g =
      make_grid(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  if (!grid_ok(g)) input_error(kFtitaabnLabel);
  const NodeTerms t = lookup_node_terms(g, pt);
  *stat = t.stat;
  store_terms(t.at, c, amat, avec);
  store_terms(t.lo, c1, amat1, avec1);
  store_terms(t.hi, c2, amat2, avec2);
  *mnode1 = t.mnode1;
  *mnode2 = t.mnode2;
}
