// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// ftitp1_(pt, tab, ia1, ia2, im1, im2, agrid, na, mgrid, nm, val): the
// bilinear value of one table at pt in a cell that the caller has located.
//
//   pt        in   real[2]: mean, then dispersion
//   tab       in   real[na, nm]: the table
//   ia1, ia2  in   integer: dispersion rows of the cell, within 1..na
//   im1, im2  in   integer: mean columns of the cell, within 1..nm
//   agrid     in   real[na]: dispersion nodes
//   na        in   integer: dispersion nodes; leading dimension of tab
//   mgrid     in   real[nm]: mean nodes
//   nm        in   integer: not used
//   val       out  real: the value (tables/grid.h)
//
// Nothing is located or checked: the caller keeps the indices in the table.
#include "frame/export.h"
#include "tables/grid.h"
#include "vestrano.h"

VESTRANO_EXPORT void ftitp1_(const double* pt, const double* tab, const int* ia1, const int* ia2,
                             const int* im1, const int* im2, const double* agrid, const int* na,
                             const double* mgrid, const int* /*nm*/, double* val) {
  using namespace vestrano;
  const Cell cell{*ia1, *ia2, *im1, *im2};
  *val = bilinear(tab, *na, cell_weights(pt, cell, agrid, mgrid));
}
