// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// fit_pass_call(x, y, offset, w, beta, alpha, agrid, mgrid, tables, psi):
// one pass of the robust negative binomial regression (host/fit_pass.h) for
// robust_nb_pass() in R/fit-engine.R, which has coerced every argument:
//
//   x                  double n x p matrix
//   y, offset, w       double[n]
//   beta               double[p]
//   alpha              double[1]
//   agrid, mgrid       double[na], double[nm]: strictly increasing nodes
//   tables             list of seven double[na * nm]: tc, tm11, tm12, tm21,
//                      tm22, tv1, tv2
//   psi                logical[1]: return the per-observation terms
//
// Returns list(sum, jacobian, psi, mu, eta, weights, a1, a2, c, outside).
// Types and lengths are checked again here, before anything is allocated;
// a mismatch ends the call with an error. An interrupt is noticed every
// few tens of thousands of observations without a long jump across the
// pass: the pass returns, everything is released, then the interrupt is
// raised again as R's own.
#include "host/fit.h"

#include <climits>

#include "frame/export.h"
#include "host/fit_pass.h"

namespace {

bool is_real(SEXP v, R_xlen_t len) { return TYPEOF(v) == REALSXP && XLENGTH(v) == len; }

const char* kNames[] = {"sum", "jacobian", "psi", "mu",      "eta", "weights",
                        "a1",  "a2",       "c",   "outside", ""};

}  // namespace

namespace vestrano {

SEXP fit_pass_call(SEXP x, SEXP y, SEXP offset, SEXP w, SEXP beta, SEXP alpha, SEXP agrid,
                   SEXP mgrid, SEXP tables, SEXP psi) {
  if (TYPEOF(x) != REALSXP) Rf_error("'x' must be a double matrix");
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) Rf_error("'x' must be a double matrix");
  const int n = INTEGER(dim)[0];
  const int p = INTEGER(dim)[1];
  if (n < 0 || p < 0 || p >= 65536) Rf_error("'x' has too many columns");
  if (!is_real(y, n)) Rf_error("'y' must be a double vector of nrow(x) values");
  if (!is_real(offset, n)) Rf_error("'offset' must be a double vector of nrow(x) values");
  if (!is_real(w, n)) Rf_error("'w' must be a double vector of nrow(x) values");
  if (!is_real(beta, p)) Rf_error("'beta' must be a double vector of ncol(x) values");
  if (!is_real(alpha, 1)) Rf_error("'alpha' must be a single double");
  if (TYPEOF(agrid) != REALSXP || XLENGTH(agrid) < 2 || XLENGTH(agrid) > INT_MAX)
    Rf_error("'grid$agrid' must be a double vector of at least 2 nodes");
  if (TYPEOF(mgrid) != REALSXP || XLENGTH(mgrid) < 2 || XLENGTH(mgrid) > INT_MAX)
    Rf_error("'grid$mgrid' must be a double vector of at least 2 nodes");
  const int na = static_cast<int>(XLENGTH(agrid));
  const int nm = static_cast<int>(XLENGTH(mgrid));
  if (!axis_ok(REAL(agrid), na)) Rf_error("'grid$agrid' must be finite and strictly increasing");
  if (!axis_ok(REAL(mgrid), nm)) Rf_error("'grid$mgrid' must be finite and strictly increasing");
  if (TYPEOF(tables) != VECSXP || XLENGTH(tables) != 7)
    Rf_error("'grid$tables' must be a list of seven tables");
  const R_xlen_t cells = static_cast<R_xlen_t>(na) * static_cast<R_xlen_t>(nm);
  Tables tabs;
  for (int k = 0; k < 7; ++k) {
    SEXP t = VECTOR_ELT(tables, k);
    if (!is_real(t, cells)) Rf_error("'grid$tables' must hold seven double na x nm tables");
    tabs.t[k] = REAL(t);
  }
  if (TYPEOF(psi) != LGLSXP || XLENGTH(psi) != 1 || LOGICAL(psi)[0] == NA_LOGICAL)
    Rf_error("'psi' must be TRUE or FALSE");
  const bool want_psi = LOGICAL(psi)[0] != 0;

  const int q = p + 1;
  SEXP res = PROTECT(Rf_mkNamed(VECSXP, kNames));
  auto real_vector = [&](int slot, R_xlen_t len) {
    SEXP v = Rf_allocVector(REALSXP, len);
    SET_VECTOR_ELT(res, slot, v);
    return REAL(v);
  };
  auto real_matrix = [&](int slot, int nrow, int ncol) {
    SEXP v = Rf_allocMatrix(REALSXP, nrow, ncol);
    SET_VECTOR_ELT(res, slot, v);
    return REAL(v);
  };
  PassOutput out;
  out.sum = real_vector(0, q);
  out.jacobian = real_matrix(1, q, q);
  out.psi = want_psi ? real_matrix(2, n, q) : nullptr;
  out.mu = real_vector(3, n);
  out.eta = real_vector(4, n);
  out.weights = real_vector(5, n);
  out.a1 = real_vector(6, n);
  out.a2 = real_vector(7, n);
  out.c = real_vector(8, n);
  SEXP outside = Rf_allocVector(INTSXP, 4);
  SET_VECTOR_ELT(res, 9, outside);
  const char* const side_names[] = {"alpha_below", "alpha_above", "mu_below", "mu_above"};
  SEXP sides = PROTECT(Rf_allocVector(STRSXP, 4));
  for (int k = 0; k < 4; ++k) SET_STRING_ELT(sides, k, Rf_mkChar(side_names[k]));
  Rf_setAttrib(outside, R_NamesSymbol, sides);
  UNPROTECT(1);

  const PassInput in{REAL(x), REAL(y),    REAL(offset),
                     REAL(w), REAL(beta), REAL(alpha)[0],
                     n,       p,          {REAL(agrid), na, REAL(mgrid), nm, tabs}};
  const PassStatus status = fit_pass(in, out, vestrano::user_interrupted, nullptr);
  for (int k = 0; k < 4; ++k) INTEGER(outside)[k] = out.outside[k];
  UNPROTECT(1);
  switch (status) {
    case PassStatus::kOk:
      break;
    case PassStatus::kInterrupted:
      raise_interrupt();
    case PassStatus::kNoScratch:
      Rf_error("cannot allocate memory for the fitting pass");
    default:  // sizes and axes were checked above
      Rf_error("the fitting pass could not be carried out");
  }
  return res;
}

}  // namespace vestrano
