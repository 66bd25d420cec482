// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// rgfleqml_(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n, nmu, alpha, iter):
// the dispersion at which the maximum-likelihood estimating function equals
// rhs, by a scan for a sign change and regula falsi in the first bracket
// (nb/bracket.h).
//
//   rhs     in   real: right-hand side
//   afirst  in   real: first scan point
//   alast   in   real: last scan point
//   nscan   in   integer: number of scan points, both ends included
//   tol     in   real: |F(r)| < tol is accepted
//   maxit   in   integer: limit of the regula falsi counter, tested before
//                convergence
//   y, mu, idx, n, nmu   in: the observations, as for eqalfaml_
//   alpha   out  real: the root, or -999
//   iter    out  integer: regula falsi updates, or -1
//
// F(a) = E(a) - rhs with E the sum of nb/mlsum.h. Warnings, label "RGFLEQML":
// 499 when no bracket is found (also when both ends of the first bracket are
// exactly 0, where regula falsi would divide 0 by 0), 402 at the iteration
// limit.
#include "frame/export.h"
#include "frame/messages.h"
#include "nb/bracket.h"
#include "nb/mlsum.h"
#include "nb/rows.h"
#include "nb/sums.h"
#include "vestrano.h"

namespace {

constexpr const char* kLabel = vestrano::routine_label("RGFLEQML");

vestrano::BracketResult solve(double rhs, double afirst, double alast, int nscan, double tol,
                              int maxit, const double* y, const double* mu, const int* idx, int n) {
  using namespace vestrano;
  // The term counts and the rows used do not change with alpha: found once.
  const TermCodes codes(y, n);
  const RowsUsed used(idx, n);
  RowConstants rows(used);
  auto F = [&](double a) { return Evaluation{ml_sum(a, codes, mu, idx, rows) - rhs, false}; };
  return bracket_root(F, afirst, alast, nscan, tol, maxit, BracketRules{false, false, false});
}

}  // namespace

VESTRANO_EXPORT void rgfleqml_(const double* rhs, const double* afirst, const double* alast,
                               const int* nscan, const double* tol, const int* maxit,
                               const double* y, const double* mu, const int* idx, const int* n,
                               const int* /*nmu*/, double* alpha, int* iter) {
  using namespace vestrano;
  const BracketResult res = solve(*rhs, *afirst, *alast, *nscan, *tol, *maxit, y, mu, idx, *n);
  *alpha = res.alpha;
  *iter = res.iter;
  if (res.outcome == Outcome::kNoRoot) warn(kNoRoot, kLabel);
  if (res.outcome == Outcome::kIterationLimit) warn(kIterationLimit, kLabel);
}
