// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eqalfaml_(alpha, y, mu, idx, n, nmu, f): the maximum-likelihood estimating
// function of the dispersion at given means, the sum of the dispersion scores.
//
//   alpha  in   real: the dispersion
//   y      in   real[n]: the counts, in observation order
//   mu     in   real[]: the means; observation i uses mu(idx(i))
//   idx    in   integer[n]: 1-based position of each observation's mean
//   n      in   integer: number of observations; n <= 0 gives f = 0
//   nmu    in   integer: not read (the place of the number of means)
//   f      out  real: the sum (nb/mlsum.h)
//
// Exported for native callers; not registered with R.
#include "frame/export.h"
#include "nb/mlsum.h"
#include "nb/rows.h"
#include "nb/sums.h"
#include "vestrano.h"

VESTRANO_EXPORT void eqalfaml_(const double* alpha, const double* y, const double* mu,
                               const int* idx, const int* n, const int* /*nmu*/, double* f) {
  using namespace vestrano;
  const int nn = *n;
  if (nn <= 0) {
    *f = 0.0;
    return;
  }
  const TermCodes codes(y, nn);
  const RowsUsed used(idx, nn);
  RowConstants rows(used);
  *f = ml_sum(*alpha, codes, mu, idx, rows);
}
