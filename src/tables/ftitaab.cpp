// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitaab_(pt, alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21,
//          tm22, tv1, tv2, c, amat, avec, stat):
// the correction terms at one point, interpolated from the seven tables in the
// cell that location gives (tables/grid.h, tables/terms.h).
//
//   pt                  in   real[2]: mean, then dispersion
//   alo, ahi, mlo, mhi  in   real: bounds of the dispersion and mean ranges
//   agrid, na           in   real[na], integer: dispersion nodes, na >= 2
//   mgrid, nm           in   real[nm], integer: mean nodes, nm >= 2
//   tc .. tv2           in   real[na, nm]: the seven tables
//   c                   out  real: the bound
//   amat                out  real[4]: the matrix, column by column
//   avec                out  real[2]: the centring vector
//   stat                out  integer: location status 0..4
//
// A grid with fewer than two nodes on an axis or bounds that are not ordered
// ends the call with "Input parameter error(s) in FTITAAB " before any table
// is read.
#include "frame/export.h"
#include "frame/messages.h"
#include "tables/terms.h"
#include "vestrano.h"

VESTRANO_EXPORT void ftitaab_(const double* pt, const double* alo, const double* ahi,
                              const double* mlo, const double* mhi, const double* agrid,
                              const int* na, const double* mgrid, const int* nm, const double* tc,
                              const double* tm11, const double* tm12, const double* tm21,
                              const double* tm22, const double* tv1, const double* tv2, double* c,
                              double* amat, double* avec, int* stat) {
  using namespace vestrano;
  const Grid g =
      make_grid(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  if (!grid_ok(g)) input_error(kFtitaabLabel);
  const PointTerms p = lookup_terms(g, pt);
  *stat = p.stat;
  store_terms(p.terms, c, amat, avec);
}
