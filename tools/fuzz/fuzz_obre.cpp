// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The node solver behind build_correction_grid() (src/host/obre_solver.h),
// driven over plain arrays as its .Call entry drives it: any mean,
// dispersions (0, the Poisson boundary, and tiny ones among them), target
// efficiency or bounds, tolerances and limits, either weight. The
// arguments are checked as the entry checks them; what passes must give a
// result, never a crash, a hang or a read outside the arrays.
//
// Checked: every node has a status 0..5; a node with terms (0, 1, 5) has a
// finite bound above the weight's smallest (sqrt(2), or sqrt(2) 25 sqrt(5)/16
// for the biweight), positive diagonal of A, finite centre and efficiencies
// of the mean and the dispersion in (0, 1]; a solved node with a target attains it to 1e-6 (plus
// ten times tol, to which the node's final solve polishes); a node at the
// floor exceeds its target; the support never exceeds
// max_support. With any one scratch request failing, the column reports the
// missing memory and writes nothing; interrupted before a node, it reports
// the interrupt and leaks nothing.
#include <R_ext/Boolean.h>

#include "harness.h"
#include "host/obre_solver.h"

namespace {

// The interrupt check (counted from 1 within a column) that reports the
// user's interrupt, 0 for none; the column asks once before each node.
int interrupt_at = 0;
int interrupt_checks = 0;

}  // namespace

extern "C" Rboolean R_ToplevelExec(void (*fun)(void*), void* data) {
  fun(data);
  return ++interrupt_checks == interrupt_at ? FALSE : TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int na = d.integer(1, 4);
  // Now and then a mean up to 1e6: at large means the support starts far
  // above 0.
  const double mu = d.choice(8) == 0   ? d.raw()
                    : d.choice(4) == 0 ? std::exp(d.uniform(std::log(1e3), std::log(1e6)))
                                       : std::exp(d.uniform(std::log(1e-4), std::log(2e5)));
  double alpha[4];
  // Nodes at the Poisson boundary and at tiny dispersions among the others.
  const double tiny[] = {0.0, 1e-12, 1e-8, 1e-6, 1e-4};
  for (int i = 0; i < na; ++i) {
    alpha[i] = d.choice(8) == 0   ? d.raw()
               : d.choice(4) == 0 ? tiny[d.choice(5)]
                                  : std::exp(d.uniform(std::log(1e-3), std::log(40.0)));
  }
  const bool target = d.coin();
  const int nbound = target || d.coin() ? 1 : na;
  double bound[4];
  if (target) {
    bound[0] = std::nan("");
  } else {
    for (int i = 0; i < nbound; ++i) bound[i] = d.choice(6) == 0 ? d.raw() : d.uniform(0.5, 60.0);
  }
  double control[7];
  control[0] = d.choice(6) == 0 ? d.raw() : d.uniform(0.3, 0.999);
  control[1] = d.choice(6) == 0 ? d.raw() : std::exp(d.uniform(std::log(1e-15), std::log(1e-3)));
  // Short supports binned, and now and then long ones summed count by count
  // (their bound searched over 2000 binned points first).
  control[2] = d.choice(6) == 0 ? d.raw()
               : d.choice(8) == 0
                   ? std::nearbyint(std::exp(d.uniform(std::log(3e3), std::log(5e4))))
                   : static_cast<double>(d.integer(100, 3000));
  control[3] = d.choice(6) == 0 ? d.raw() : std::exp(d.uniform(std::log(1e-16), std::log(1e-2)));
  control[4] = d.choice(6) == 0 ? d.raw() : static_cast<double>(d.integer(1, 2000));
  control[5] = d.choice(6) == 0 ? d.raw() : std::exp(d.uniform(std::log(1e-300), std::log(0.1)));
  // The weight code: Huber or biweight, now and then any double.
  control[6] = d.choice(8) == 0 ? d.raw() : static_cast<double>(d.integer(0, 1));

  if (vestrano::column_problem(mu, alpha, na, bound, nbound, control) != nullptr) return 0;
  const vestrano::Control ctl = vestrano::make_control(control, target);

  double c[4], a11[4], a12[4], a22[4], v1[4], v2[4], eff[4], eff_alpha[4];
  int status[4], iter[4], support[4];
  const vestrano::Column col = {mu,        alpha,  na,   target ? nullptr : bound,
                                nbound,    c,      a11,  a12,
                                a22,       v1,     v2,   eff,
                                eff_alpha, status, iter, support};
  // One scratch request of the eight a column makes fails now and then.
  if (scratch_failures() && d.choice(4) == 0) {
    reset_failing_request(d.integer(1, 8));
  } else {
    reset();
  }
  // Now and then the user interrupts before one of the nodes (drawn last, so
  // that the earlier draws of a seed keep their meaning).
  interrupt_at = d.choice(8) == 0 ? d.integer(1, na) : 0;
  interrupt_checks = 0;
  int rc = -1;
  if (!returns_normally([&] { rc = vestrano::build_column(col, ctl); })) {
    std::fprintf(stderr, "the node solver reached the error exit\n");
    std::abort();
  }
  if (rc == vestrano::kNoMemory) return 0;
  if (interrupt_at != 0) {
    // The column stops there and hands its scratch back (the leak check
    // sees the rest); its caller raises the interrupt.
    if (rc != vestrano::kInterrupted) {
      std::fprintf(stderr, "an interrupt before node %d gave column result %d\n", interrupt_at, rc);
      std::abort();
    }
    return 0;
  }
  if (rc != vestrano::kColumnDone) {
    std::fprintf(stderr, "column result %d\n", rc);
    std::abort();
  }
  for (int i = 0; i < na; ++i) {
    const int st = status[i];
    bool ok = st >= 0 && st <= 5 && support[i] >= 0 && support[i] <= ctl.max_support;
    if (ok && (st == 0 || st == 1 || st == 5)) {
      // c^2 >= 2 = E |psi|^2 for any psi with E psi psi' = I and |psi| <= c
      // (|psi| <= 16/(25 sqrt 5) c for the biweight).
      ok = c[i] > vestrano::smallest_bound(ctl.weight) && std::isfinite(c[i]) && a11[i] > 0.0 &&
           a22[i] > 0.0 && std::isfinite(a11[i] * a12[i] * a22[i] * v1[i] * v2[i]) &&
           eff[i] > 0.0 && eff[i] <= 1.0 + 1e-9 && eff_alpha[i] > 0.0 && eff_alpha[i] <= 1.0 + 1e-9;
      // The bound is chosen for the smaller of the two efficiencies. The
      // node's final solve polishes to tol: a loose tol moves the
      // efficiency by as much.
      const double te = std::fmin(eff[i], eff_alpha[i]);
      if (ok && target && st == 0) ok = std::fabs(te - ctl.efficiency) <= 1e-6 + 10.0 * ctl.tol;
      if (ok && target && st == 1) ok = te >= ctl.efficiency - 10.0 * ctl.tol;
    }
    if (!ok) {
      std::fprintf(stderr, "node %d: status %d c %g eff %g %g support %d weight %d\n", i, st, c[i],
                   eff[i], eff_alpha[i], support[i], ctl.weight);
      std::fprintf(stderr,
                   "mu %.17g alpha %.17g bound %.17g control %.17g %.17g %.17g %.17g %.17g %.17g\n",
                   mu, alpha[i], bound[nbound == 1 ? 0 : i], control[0], control[1], control[2],
                   control[3], control[4], control[5]);
      std::abort();
    }
  }
  return 0;
}
