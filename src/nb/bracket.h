// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Bracketing regula falsi for F(a) = 0 over a dispersion a, shared by the
// maximum-likelihood solver (rgfleqml_) and the robust solver (rgfleq3_).
//
// Scan phase
//   S1 iter = 0
//   S2 step = (alast - afirst) / (nscan - 1)
//   S3 a = afirst, fa = F(a); evaluated also when nscan < 2
//   S4 for k = 1..nscan-1: b = a + step (repeated addition, not afirst + k step),
//      fb = F(b); fa fb <= 0 starts the regula falsi phase in [a, b]; else a = b
//   S5 no sign change: failure
// Regula falsi phase
//   R1 r = (a fb - b fa) / (fb - fa), the numerator formed first
//   R2 fr = F(r)
//   R3/R4 iteration limit (iter >= maxit) and convergence (|fr| < tol); the
//      maximum-likelihood solver tests the limit first, the robust one
//      convergence first
//   R5 fa fr <= 0: b = r, fb = fr; otherwise (a not-a-number product too)
//      a = r, fa = fr
//   R6 iter = iter + 1, back to R1
//
// Both solvers give up on a first bracket whose two end values are exactly
// zero: R1 would divide 0 by 0. The robust solver also gives up after an
// update that leaves fa = fb, and after an update at which the number of
// evaluations with a non-zero grid status exceeds 2 nscan.
#pragma once

#include <cmath>

namespace vestrano {
namespace {

enum class Outcome { kConverged, kIterationLimit, kNoRoot };

struct BracketResult {
  Outcome outcome;
  double alpha;  // the root, or -999
  int iter;      // regula falsi updates, or -1
};

struct BracketRules {
  bool converge_first;      // test |F(r)| < tol before the iteration limit
  bool give_up_equal_ends;  // fail when an update leaves fa = fb
  bool limit_flagged;       // fail when flagged evaluations exceed 2 nscan
};

struct Evaluation {
  double value;  // F(a)
  bool flagged;  // the evaluation met a point outside the grid
};

constexpr double kFailedRoot = -999.0;
constexpr int kFailedIter = -1;

// F is called as F(a) and returns an Evaluation.
template <class Fn>
BracketResult bracket_root(Fn&& F, double afirst, double alast, int nscan, double tol, int maxit,
                           const BracketRules& rules) {
  const BracketResult failed{Outcome::kNoRoot, kFailedRoot, kFailedIter};
  long long flagged = 0;
  const long long flag_limit = 2LL * nscan;
  auto eval = [&](double x) {
    const Evaluation e = F(x);
    if (e.flagged) ++flagged;
    return e.value;
  };

  int iter = 0;                                                               // S1
  const double step = (alast - afirst) / (static_cast<double>(nscan) - 1.0);  // S2
  double a = afirst;                                                          // S3
  double fa = eval(a);
  double b = a;
  double fb = fa;
  bool bracketed = false;
  for (int k = 1; k < nscan; ++k) {  // S4
    b = a + step;
    fb = eval(b);
    if (fa * fb <= 0.0) {
      bracketed = true;
      break;
    }
    a = b;
    fa = fb;
  }
  if (!bracketed) return failed;              // S5
  if (fa == 0.0 && fb == 0.0) return failed;  // both ends are roots: 0/0 in R1

  for (;;) {
    const double r = (a * fb - b * fa) / (fb - fa);  // R1
    const double fr = eval(r);                       // R2
    if (rules.converge_first) {
      if (std::fabs(fr) < tol) return {Outcome::kConverged, r, iter};
      if (iter >= maxit) return {Outcome::kIterationLimit, r, iter};
    } else {
      if (iter >= maxit) return {Outcome::kIterationLimit, r, iter};   // R3
      if (std::fabs(fr) < tol) return {Outcome::kConverged, r, iter};  // R4
    }
    if (fa * fr <= 0.0) {  // R5
      b = r;
      fb = fr;
    } else {
      a = r;
      fa = fr;
    }
    ++iter;  // R6
    if (rules.limit_flagged && flagged > flag_limit) return failed;
    if (rules.give_up_equal_ends && fa == fb) return failed;
  }
}

}  // namespace
}  // namespace vestrano
