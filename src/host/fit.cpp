// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// fit_pass_call(x, y, offset, w, beta, alpha, agrid, mgrid, tables, psi, rows,
//               meat_weights, threads, weight, jacobian):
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
//   rows               logical[1]: return the n-long mu, eta, weights, a1, a2, c
//   meat_weights       NULL (the weights w^2) or double[n]
//   threads            integer[1], at least 1
//   weight             integer[1]: the kind of weight (host/weight.h; 0 Huber-type,
//                      1 biweight), weight_code() of the grid's weight
//   jacobian           logical[1]: form the Jacobian and the meat (FALSE: the
//                      sums alone, the same doubles, at O(n p) where the
//                      products cost O(n p^2): the steps of a line search)
//
// Returns list(sum, jacobian, meat, wsum, wtotal, mu_range, outside, psi, mu,
// eta, weights, a1, a2, c), psi, the rows, the Jacobian and the meat NULL
// when not asked for.
// Types and lengths are checked again here, before anything is allocated;
// a mismatch ends the call with an error. An interrupt is noticed every
// few tens of thousands of observations without a long jump across the
// pass: the pass returns, its threads joined and everything released, then
// the interrupt is raised again as R's own.
#include "host/fit.h"

#include <climits>

#include "frame/export.h"
#include "host/fit_pass.h"

namespace {

bool is_real(SEXP v, R_xlen_t len) { return TYPEOF(v) == REALSXP && XLENGTH(v) == len; }

const char* kNames[] = {"sum",      "jacobian", "meat", "wsum", "wtotal",
                        "mu_range", "outside",  "psi",  "mu",   "eta",
                        "weights",  "a1",       "a2",   "c",    ""};

}  // namespace

namespace vestrano {

SEXP fit_pass_call(SEXP x, SEXP y, SEXP offset, SEXP w, SEXP beta, SEXP alpha, SEXP agrid,
                   SEXP mgrid, SEXP tables, SEXP psi, SEXP rows, SEXP meat_weights, SEXP threads,
                   SEXP weight, SEXP jacobian) {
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
  if (TYPEOF(rows) != LGLSXP || XLENGTH(rows) != 1 || LOGICAL(rows)[0] == NA_LOGICAL)
    Rf_error("'rows' must be TRUE or FALSE");
  const bool want_rows = LOGICAL(rows)[0] != 0;
  if (TYPEOF(jacobian) != LGLSXP || XLENGTH(jacobian) != 1 || LOGICAL(jacobian)[0] == NA_LOGICAL)
    Rf_error("'jacobian' must be TRUE or FALSE");
  const bool want_jacobian = LOGICAL(jacobian)[0] != 0;
  if (meat_weights != R_NilValue && !is_real(meat_weights, n))
    Rf_error("'meat_weights' must be NULL or a double vector of nrow(x) values");
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER ||
      INTEGER(threads)[0] < 1)
    Rf_error("'threads' must be a positive integer");
  if (TYPEOF(weight) != INTSXP || XLENGTH(weight) != 1 || !weight_kind_ok(INTEGER(weight)[0]))
    Rf_error("'weight' must be the integer code of a kind of weight");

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
  out.jacobian = want_jacobian ? real_matrix(1, q, q) : nullptr;
  out.meat = want_jacobian ? real_matrix(2, q, q) : nullptr;
  double* wsum = real_vector(3, 1);
  double* wtotal = real_vector(4, 1);
  double* mu_range = real_vector(5, 2);
  SEXP outside = Rf_allocVector(INTSXP, 4);
  SET_VECTOR_ELT(res, 6, outside);
  out.psi = want_psi ? real_matrix(7, n, q) : nullptr;
  out.mu = want_rows ? real_vector(8, n) : nullptr;
  out.eta = want_rows ? real_vector(9, n) : nullptr;
  out.weights = want_rows ? real_vector(10, n) : nullptr;
  out.a1 = want_rows ? real_vector(11, n) : nullptr;
  out.a2 = want_rows ? real_vector(12, n) : nullptr;
  out.c = want_rows ? real_vector(13, n) : nullptr;
  const char* const side_names[] = {"alpha_below", "alpha_above", "mu_below", "mu_above"};
  SEXP sides = PROTECT(Rf_allocVector(STRSXP, 4));
  for (int k = 0; k < 4; ++k) SET_STRING_ELT(sides, k, Rf_mkChar(side_names[k]));
  Rf_setAttrib(outside, R_NamesSymbol, sides);
  UNPROTECT(1);

  const PassInput in{REAL(x),
                     REAL(y),
                     REAL(offset),
                     REAL(w),
                     REAL(beta),
                     REAL(alpha)[0],
                     n,
                     p,
                     {REAL(agrid), na, REAL(mgrid), nm, tabs},
                     INTEGER(weight)[0],
                     meat_weights == R_NilValue ? nullptr : REAL(meat_weights),
                     INTEGER(threads)[0],
                     0,
                     0};
  const PassStatus status = fit_pass(in, out, vestrano::user_interrupted, nullptr);
  for (int k = 0; k < 4; ++k) INTEGER(outside)[k] = out.outside[k];
  wsum[0] = out.wsum;
  wtotal[0] = out.wtotal;
  mu_range[0] = out.mu_range[0];
  mu_range[1] = out.mu_range[1];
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
