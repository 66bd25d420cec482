// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// eqalpha_(alpha, y, mu, idx, n, nmu, alo, ahi, mlo, mhi, agrid, na, mgrid, nm,
//          tc, tm11, tm12, tm21, tm22, tv1, tv2, w, f, iwarn, stat):
// the robust estimating function of the dispersion at alpha (robust/robust_sum.h),
// with the correction terms of each row of means interpolated from the tables.
//
//   alpha           in   real: the dispersion
//   y               in   real[n]: counts, by position
//   mu              in   real[nmu]: the mean of each row
//   idx             in   integer[n]: row of each observation, in 1..nmu
//   n               in   integer: observations; n <= 0 gives f = 0
//   nmu             in   integer: rows; nmu <= 0 means no lookup
//   alo .. tv2      in   the grid and the seven tables, as for ftitaab_
//   w               in   real[n]: observation weights
//   f               out  real: the function's value
//   iwarn           in   integer: non-zero reports a point outside the grid
//   stat            out  integer: location status of row nmu (not written when
//                        nmu <= 0)
//
// Each row is looked up at (mu(r), alpha), rows that no observation uses
// included. After the sum, warning 400 + (largest status) with label
// "FTITAAB " when that status and iwarn are both non-zero.
//
// Scratch: the terms and score constants of every row (10 reals a row) and
// the running sums of nb/sums.h, released before the warning is printed.
//
// An idx(i) outside 1..nmu, n >= 1 with nmu <= 0, or (when there are rows to
// look up) a grid with fewer than two nodes on an axis or unordered bounds
// ends the call with "Input parameter error(s) in EQALPHA " before anything is
// read or allocated.
#include "frame/export.h"
#include "frame/messages.h"
#include "nb/sums.h"
#include "robust/robust_sum.h"
#include "tables/terms.h"
#include "vestrano.h"

namespace {

constexpr const char* kLabel = vestrano::routine_label("EQALPHA ");

// The evaluation with its scratch, all released when it returns: the error
// exit that may follow long-jumps past this frame's caller.
// False when the scratch could not be obtained.
bool evaluate(double alpha, const double* y, const double* mu, const int* idx, int n, int nmu,
              const vestrano::Grid& g, const double* w, vestrano::RobustEval* e) noexcept {
  using namespace vestrano;
  RobustPlan plan(y, idx, n, nmu);
  if (!plan.ok()) return false;
  *e = eqalpha_eval(alpha, mu, idx, nmu, g, w, plan);
  return true;
}

}  // namespace

VESTRANO_EXPORT void eqalpha_(const double* alpha, const double* y, const double* mu,
                              const int* idx, const int* n, const int* nmu, const double* alo,
                              const double* ahi, const double* mlo, const double* mhi,
                              const double* agrid, const int* na, const double* mgrid,
                              const int* nm, const double* tc, const double* tm11,
                              const double* tm12, const double* tm21, const double* tm22,
                              const double* tv1, const double* tv2, const double* w, double* f,
                              const int* iwarn, int* stat) {
  using namespace vestrano;
  const Grid g =
      make_grid(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  if (!rows_and_grid_ok(idx, *n, *nmu, g)) input_error(kLabel);
  RobustEval e;
  if (!evaluate(*alpha, y, mu, idx, *n, *nmu, g, w, &e)) input_error(kLabel);  // no scratch
  *f = e.f;
  if (*nmu >= 1) *stat = e.stat;
  if (e.smax != 0 && *iwarn != 0) warn(kOutsideGrid + e.smax, kFtitaabLabel);
}
