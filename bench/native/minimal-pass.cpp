// vestrano benchmarks: the floor of one fitting pass. Per observation the
// loop does the work that no pass can avoid: the linear predictor (read
// column by column, as the pass does), exp for the mean, the lookup of the
// seven correction terms at (mu, alpha) on the grid's nodes (binary search and
// the library's bilinear rule, src/host/lookup.h), and the logarithm of the
// score constants; it writes the means and returns a sum of the terms so that
// nothing is optimised away. No scores, weights, derivatives or Jacobian.
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "frame/export.h"
#include "host/lookup.h"

extern "C" SEXP minimal_pass(SEXP x, SEXP beta, SEXP alpha, SEXP agrid, SEXP mgrid, SEXP tables) {
  using namespace vestrano;
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const int n = INTEGER(dim)[0];
  const int p = INTEGER(dim)[1];
  const double a = REAL(alpha)[0];
  Tables tabs;
  for (int k = 0; k < 7; ++k) tabs.t[k] = REAL(VECTOR_ELT(tables, k));
  const NodeGrid g{REAL(agrid), Rf_length(agrid), REAL(mgrid), Rf_length(mgrid), tabs};
  SEXP mu = PROTECT(Rf_allocVector(REALSXP, n));
  double* m = REAL(mu);
  const double* xp = REAL(x);
  const double* b = REAL(beta);
  for (int i = 0; i < n; ++i) m[i] = 0.0;
  for (int k = 0; k < p; ++k)
    for (int i = 0; i < n; ++i) m[i] += xp[i + static_cast<std::ptrdiff_t>(k) * n] * b[k];
  double acc = 0.0;
  {
    const PassLookup lookup(g, a);
    for (int i = 0; i < n; ++i) {
      const double mi = std::exp(m[i]);
      m[i] = mi;
      const PassLookup::Point pt = lookup.at(mi);
      const double k1 = std::log(a * mi + 1.0) * (1.0 / (a * a));
      acc += k1 * pt.at.c + pt.at.amat[0] + pt.at.amat[1] + pt.at.amat[2] + pt.at.amat[3] +
             pt.at.avec[0] + pt.at.avec[1];
    }
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, mu);
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(acc));
  UNPROTECT(2);
  return out;
}
