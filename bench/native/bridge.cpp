// vestrano benchmarks: .Call entry points that reach native routines without
// .Fortran's argument copies.
//
//   bridge_symbol(path, name)   the routine `name` of the loaded shared object
//                               `path`, found with dlsym, as an external pointer
//   bridge_call(fn, args)       calls it with pointers into the R vectors of the
//                               list `args` (in place: outputs must be fresh
//                               vectors), as .Fortran would but with no copies
//   bridge_rows(ftitaab, mu, alpha, grid)
//                               the minimal loop's row records through the
//                               library's own lookup
//   bridge_sums(alpha, M)       S(0..M), one running sum
//   bridge_minimal(alpha, y, idx, w, rows, sums)
//                               the minimal robust loop of minimal.h, rows ready
//   bridge_minimal_lookup(alpha, y, mu, idx, w, grid, sums, fused)
//   bridge_minimal_ml(alpha, y, mu, idx, nmu, sums, fused)
//   bridge_minimal_joint(alpha, x, y, mu, fac, aux, idx, w, grid, sums, fused, outs)
//                               the minimal loops with their row lookups and
//                               logarithms (fused: one row per observation)
#pragma STDC FP_CONTRACT OFF
#pragma GCC optimize("fp-contract=off")

#include <R.h>
#include <Rinternals.h>
#include <dlfcn.h>

#include <cstddef>

#include "minimal.h"

namespace {

using P = void*;
using Fn7 = void (*)(P, P, P, P, P, P, P);
using Fn13 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn20 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn23 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn25 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn30 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
                      P, P, P, P);
using Fn36 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
                      P, P, P, P, P, P, P, P, P, P);

void* data_of(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return REAL(x);
    case INTSXP:
      return INTEGER(x);
    case LGLSXP:
      return LOGICAL(x);
    case RAWSXP:
      return RAW(x);
    default:
      Rf_error("bridge: unsupported argument type");
  }
  return nullptr;
}

// grid: list(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2).
bench_minimal::Grid grid_of(SEXP grid) {
  if (Rf_length(grid) != 15) Rf_error("bridge: the grid needs 15 elements");
  auto real = [&](int k) { return REAL(VECTOR_ELT(grid, k)); };
  bench_minimal::Grid g;
  g.alo = real(0)[0];
  g.ahi = real(1)[0];
  g.mlo = real(2)[0];
  g.mhi = real(3)[0];
  g.agrid = real(4);
  g.na = INTEGER(VECTOR_ELT(grid, 5))[0];
  g.mgrid = real(6);
  g.nm = INTEGER(VECTOR_ELT(grid, 7))[0];
  for (int k = 0; k < 7; ++k) g.t[k] = real(8 + k);
  return g;
}

DL_FUNC fn_of(SEXP ptr) {
  DL_FUNC f = R_ExternalPtrAddrFn(ptr);
  if (f == nullptr) Rf_error("bridge: null routine");
  return f;
}

}  // namespace

extern "C" {

SEXP bridge_symbol(SEXP path, SEXP name) {
  const char* so = CHAR(STRING_ELT(path, 0));
  void* h = dlopen(so, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) h = dlopen(so, RTLD_NOW);
  if (h == nullptr) Rf_error("bridge: cannot open %s", so);
  void* f = dlsym(h, CHAR(STRING_ELT(name, 0)));
  if (f == nullptr) Rf_error("bridge: no symbol %s", CHAR(STRING_ELT(name, 0)));
  return R_MakeExternalPtrFn(reinterpret_cast<DL_FUNC>(f), R_NilValue, R_NilValue);
}

SEXP bridge_call(SEXP fn, SEXP args) {
  const int n = Rf_length(args);
  P p[36];
  if (n > 36) Rf_error("bridge: too many arguments");
  for (int k = 0; k < n; ++k) p[k] = data_of(VECTOR_ELT(args, k));
  DL_FUNC f = fn_of(fn);
  switch (n) {
    case 7:
      reinterpret_cast<Fn7>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
      break;
    case 13:
      reinterpret_cast<Fn13>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12]);
      break;
    case 20:
      reinterpret_cast<Fn20>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19]);
      break;
    case 23:
      reinterpret_cast<Fn23>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19],
                                p[20], p[21], p[22]);
      break;
    case 25:
      reinterpret_cast<Fn25>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19],
                                p[20], p[21], p[22], p[23], p[24]);
      break;
    case 30:
      reinterpret_cast<Fn30>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19],
                                p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28],
                                p[29]);
      break;
    case 36:
      reinterpret_cast<Fn36>(f)(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19],
                                p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28],
                                p[29], p[30], p[31], p[32], p[33], p[34], p[35]);
      break;
    default:
      Rf_error("bridge: no caller for %d arguments", n);
  }
  return R_NilValue;
}

// grid: list(alo, ahi, mlo, mhi, agrid, na, mgrid, nm, tc, tm11, tm12, tm21, tm22, tv1, tv2).
SEXP bridge_rows(SEXP ftitaab, SEXP mu, SEXP alpha, SEXP grid) {
  const int nmu = Rf_length(mu);
  if (Rf_length(grid) != 15) Rf_error("bridge: the grid needs 15 elements");
  P g[15];
  for (int k = 0; k < 15; ++k) g[k] = data_of(VECTOR_ELT(grid, k));
  Fn20 f = reinterpret_cast<Fn20>(fn_of(ftitaab));
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, bench_minimal::kRowWidth, nmu));
  const double a = Rf_asReal(alpha);
  for (int r = 0; r < nmu; ++r) {
    double pt[2] = {REAL(mu)[r], a};
    double c, amat[4], avec[2];
    int stat;
    f(pt, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
      g[14], &c, amat, avec, &stat);
    bench_minimal::row_record(
        &c, amat, avec, pt[0], a,
        REAL(out) + static_cast<std::ptrdiff_t>(r) * bench_minimal::kRowWidth);
  }
  UNPROTECT(1);
  return out;
}

SEXP bridge_sums(SEXP alpha, SEXP M) {
  const int m = Rf_asInteger(M);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(m) + 1));
  bench_minimal::running_sums(Rf_asReal(alpha), m, REAL(out));
  UNPROTECT(1);
  return out;
}

SEXP bridge_minimal(SEXP alpha, SEXP y, SEXP idx, SEXP w, SEXP rows, SEXP sums) {
  return Rf_ScalarReal(bench_minimal::robust_f(Rf_asReal(alpha), REAL(y), INTEGER(idx), REAL(w),
                                               Rf_length(y), REAL(rows), REAL(sums)));
}

SEXP bridge_minimal_lookup(SEXP alpha, SEXP y, SEXP mu, SEXP idx, SEXP w, SEXP grid, SEXP sums,
                           SEXP fused) {
  const bench_minimal::Grid g = grid_of(grid);
  const int nmu = Rf_length(mu);
  const bool f = Rf_asLogical(fused) == TRUE;
  double* rows = f ? nullptr
                   : reinterpret_cast<double*>(R_alloc(
                         static_cast<std::size_t>(nmu) * bench_minimal::kRowWidth, sizeof(double)));
  return Rf_ScalarReal(bench_minimal::robust_f_lookup(Rf_asReal(alpha), REAL(y), REAL(mu),
                                                      INTEGER(idx), REAL(w), Rf_length(y), nmu, g,
                                                      REAL(sums), f, rows));
}

SEXP bridge_minimal_ml(SEXP alpha, SEXP y, SEXP mu, SEXP idx, SEXP sums, SEXP fused) {
  const int nmu = Rf_length(mu);
  const bool f = Rf_asLogical(fused) == TRUE;
  double* rows =
      f ? nullptr
        : reinterpret_cast<double*>(R_alloc(3 * static_cast<std::size_t>(nmu), sizeof(double)));
  return Rf_ScalarReal(bench_minimal::ml_sum(Rf_asReal(alpha), REAL(y), REAL(mu), INTEGER(idx),
                                             Rf_length(y), nmu, REAL(sums), f, rows));
}

SEXP bridge_minimal_joint(SEXP alpha, SEXP x, SEXP y, SEXP mu, SEXP fac, SEXP aux, SEXP idx, SEXP w,
                          SEXP grid, SEXP sums, SEXP fused, SEXP outs) {
  const bench_minimal::Grid g = grid_of(grid);
  const int nmu = Rf_length(mu);
  const bool f = Rf_asLogical(fused) == TRUE;
  if (Rf_length(outs) != 7) Rf_error("bridge: seven outputs");
  double* out[7];
  for (int k = 0; k < 7; ++k) out[k] = REAL(VECTOR_ELT(outs, k));
  double* rows =
      f ? nullptr
        : reinterpret_cast<double*>(R_alloc(
              static_cast<std::size_t>(nmu) * (bench_minimal::kRowWidth + 1), sizeof(double)));
  double* nodes = reinterpret_cast<double*>(
      R_alloc(2 * static_cast<std::size_t>(g.nm) * bench_minimal::kRowWidth, sizeof(double)));
  SEXP eq = PROTECT(Rf_allocVector(REALSXP, 2));
  bench_minimal::joint(Rf_asReal(alpha), REAL(x), REAL(y), REAL(mu), REAL(fac), REAL(aux),
                       INTEGER(idx), REAL(w), Rf_length(y), nmu, g, REAL(sums), f, rows, nodes, out,
                       REAL(eq));
  UNPROTECT(1);
  return eq;
}

}  // extern "C"
