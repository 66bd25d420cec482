// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Bracketing regula falsi for F(a) = 0 over a dispersion a, shared by the
// maximum-likelihood solver (rgfleqml_) and the robust solver (rgfleq3_).
//
// The scan walks from afirst towards alast in nscan - 1 equal steps, each
// point the previous one plus the step (repeated addition, so the points are
// the ones the procedure has always produced, not afirst + k step), and stops
// at the first interval whose end values have a product <= 0: the first
// bracket met, not the best one, and a not-a-number product is no sign
// change. F(afirst) is evaluated even when nscan < 2, so that the robust
// solver sees its status.
//
// Regula falsi then narrows that bracket: the secant through the two ends,
// r = (a fb - b fa) / (fb - fa) with the numerator formed first, replaces the
// end whose value has the sign of F(r) (a when the product with fa is not a
// number). It stays plain regula falsi, with no Illinois-type halving of a
// retained end value: the solvers return the root and the number of updates,
// and callers compare both with earlier runs, so the iterates themselves are
// part of the results, slow one-sided convergence included. The iteration
// limit and convergence (|F(r)| < tol) are tested at every r: the
// maximum-likelihood solver tests the limit first, the robust one
// convergence first.
//
// Both solvers give up on a first bracket whose two end values are exactly
// zero: the secant would be 0/0. The robust solver also gives up after an
// update that leaves fa = fb (the next secant would divide by zero), and
// after an update at which more than 2 nscan evaluations met a last row
// outside the grid. Beyond the grid the tables are continued as constants,
// so an equation that keeps leaving the grid is chasing a root that its
// tables do not describe; the allowance lets a whole scan and as many
// updates again run outside before the solve is abandoned.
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

  int iter = 0;
  const double step = (alast - afirst) / (static_cast<double>(nscan) - 1.0);
  double a = afirst;
  double fa = eval(a);
  double b = a;
  double fb = fa;
  bool bracketed = false;
  for (int k = 1; k < nscan; ++k) {
    b = a + step;
    fb = eval(b);
    if (fa * fb <= 0.0) {
      bracketed = true;
      break;
    }
    a = b;
    fa = fb;
  }
  if (!bracketed) return failed;
  if (fa == 0.0 && fb == 0.0) return failed;  // both ends are roots: the secant is 0/0

  for (;;) {
    const double r = (a * fb - b * fa) / (fb - fa);
    const double fr = eval(r);
    if (rules.converge_first) {
      if (std::fabs(fr) < tol) return {Outcome::kConverged, r, iter};
      if (iter >= maxit) return {Outcome::kIterationLimit, r, iter};
    } else {
      if (iter >= maxit) return {Outcome::kIterationLimit, r, iter};
      if (std::fabs(fr) < tol) return {Outcome::kConverged, r, iter};
    }
    if (fa * fr <= 0.0) {
      b = r;
      fb = fr;
    } else {
      a = r;
      fa = fr;
    }
    ++iter;
    if (rules.limit_flagged && flagged > flag_limit) return failed;
    if (rules.give_up_equal_ends && fa == fb) return failed;
  }
}

}  // namespace
}  // namespace vestrano
