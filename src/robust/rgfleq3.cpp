// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// rgfleq3_(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n, nmu, alo, ahi,
//          mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2,
//          w, iwarn, alpha, iter):
// the dispersion at which the robust estimating function (eqalpha_) equals
// rhs, by the scan and regula falsi of nb/bracket.h, with these rules:
// convergence is tested before the iteration limit; the solver gives up on a
// bracket whose two end values are equal, and after an update at which more
// than 2 nscan evaluations met a last row outside the grid (status non-zero).
//
//   rhs, afirst, alast, nscan, tol, maxit   in   as for rgfleqml_
//   arguments 7..27   in   passed to every evaluation as eqalpha_'s 2..22
//   iwarn             in   integer: passed to eqalpha_; this routine prints
//                          its own warnings only when iwarn = 1
//   alpha             out  real: the root, or -999
//   iter              out  integer: regula falsi updates, or -1
//
// Warnings (label "RGFLEQ3 ", iwarn = 1 only): 499 when no root is found, 402
// at the iteration limit. The inputs are checked once, as eqalpha_ checks
// them, and a broken precondition ends the call with "Input parameter
// error(s) in RGFLEQ3 " before the first evaluation. An evaluation with no
// rows (nmu <= 0, only possible when n <= 0) writes no status and is not
// counted as flagged.
#include "frame/export.h"
#include "frame/messages.h"
#include "nb/bracket.h"
#include "nb/sums.h"
#include "robust/robust_sum.h"
#include "tables/terms.h"
#include "vestrano.h"

namespace {

constexpr const char* kLabel = vestrano::routine_label("RGFLEQ3 ");

struct Solve {
  bool ok;  // false when scratch could not be obtained
  vestrano::BracketResult result;
};

Solve solve(double rhs, double afirst, double alast, int nscan, double tol, int maxit,
            const double* y, const double* mu, const int* idx, int n, int nmu,
            const vestrano::Grid& g, const double* w, int iwarn) noexcept {
  using namespace vestrano;
  // The term codes and the layout of the rows do not change with alpha, and
  // the row records are refilled at each one: all are obtained once.
  RobustPlan plan(y, idx, n, nmu);
  if (!plan.ok()) return {false, {}};
  auto F = [&](double a) {
    const RobustEval e = eqalpha_eval(a, mu, idx, nmu, g, w, plan);
    if (e.smax != 0 && iwarn != 0) warn(kOutsideGrid + e.smax, kFtitaabLabel);
    return Evaluation{e.f - rhs, nmu >= 1 && e.stat != 0};
  };
  return {true, bracket_root(F, afirst, alast, nscan, tol, maxit, BracketRules{true, true, true})};
}

}  // namespace

VESTRANO_EXPORT void rgfleq3_(const double* rhs, const double* afirst, const double* alast,
                              const int* nscan, const double* tol, const int* maxit,
                              const double* y, const double* mu, const int* idx, const int* n,
                              const int* nmu, const double* alo, const double* ahi,
                              const double* mlo, const double* mhi, const double* agrid,
                              const int* na, const double* mgrid, const int* nm, const double* tc,
                              const double* tm11, const double* tm12, const double* tm21,
                              const double* tm22, const double* tv1, const double* tv2,
                              const double* w, const int* iwarn, double* alpha, int* iter) {
  using namespace vestrano;
  const Grid g =
      make_grid(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2);
  if (!rows_and_grid_ok(idx, *n, *nmu, g)) input_error(kLabel);
  const Solve s =
      solve(*rhs, *afirst, *alast, *nscan, *tol, *maxit, y, mu, idx, *n, *nmu, g, w, *iwarn);
  if (!s.ok) input_error(kLabel);
  *alpha = s.result.alpha;
  *iter = s.result.iter;
  if (*iwarn != 1) return;
  if (s.result.outcome == Outcome::kNoRoot) warn(kNoRoot, kLabel);
  if (s.result.outcome == Outcome::kIterationLimit) warn(kIterationLimit, kLabel);
}
