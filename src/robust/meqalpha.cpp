// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// meqalpha_(alpha, y, mu, idx, n, nmu, alo, ahi, mlo, mhi, agrid, na, mgrid,
//           nm, rc, rm11, rm12, rm21, rm22, rv1, rv2, w, f):
// the robust estimating function of the dispersion at alpha, as eqalpha_
// evaluates it, with the correction terms of each row supplied by the caller.
//
//   alpha, y, mu, idx, n, nmu  in   as for eqalpha_
//   arguments 7..14            in   never read (the places of eqalpha_'s grid)
//   rc, rm11, rm12, rm21, rm22, rv1, rv2
//                              in   real[nmu]: bound, matrix (1,1), (1,2),
//                                   (2,1), (2,2) and centring vector of each row
//   w                          in   real[n]: observation weights
//   f                          out  real: the function's value
//
// No status and no warning. Scratch: the terms and score constants of every
// row (10 reals a row) and the running sums of nb/sums.h.
//
// An idx(i) outside 1..nmu or n >= 1 with nmu <= 0 ends the call with
// "Input parameter error(s) in MEQALPHA" before anything is read or allocated.
#include <cstddef>

#include "frame/export.h"
#include "frame/messages.h"
#include "frame/scratch.h"
#include "nb/sums.h"
#include "robust/robust_sum.h"
#include "vestrano.h"

namespace {

constexpr const char* kLabel = vestrano::routine_label("MEQALPHA");

struct Supplied {
  const double* t[vestrano::kTermCount];  // rc, rm11, rm12, rm21, rm22, rv1, rv2
};

bool evaluate(double alpha, const double* y, const double* mu, const int* idx, int n, int nmu,
              const Supplied& s, const double* w, double* f) noexcept {
  using namespace vestrano;
  Scratch<RobustRow> rows;
  if (!rows.reset(row_count(nmu))) return false;
  for (int r = 0; r < nmu; ++r) {
    CorrectionTerms t;
    each_term([&](int k) { set_term(t, k, s.t[k][r]); });
    rows[static_cast<std::size_t>(r)] = {t, score_constants(mu[r], alpha)};
  }
  const TermCodes codes(y, n);
  *f = robust_sum(alpha, codes, idx, rows, w);
  return true;
}

}  // namespace

VESTRANO_EXPORT void meqalpha_(const double* alpha, const double* y, const double* mu,
                               const int* idx, const int* n, const int* nmu, const void* /*alo*/,
                               const void* /*ahi*/, const void* /*mlo*/, const void* /*mhi*/,
                               const void* /*agrid*/, const void* /*na*/, const void* /*mgrid*/,
                               const void* /*nm*/, const double* rc, const double* rm11,
                               const double* rm12, const double* rm21, const double* rm22,
                               const double* rv1, const double* rv2, const double* w, double* f) {
  using namespace vestrano;
  if (!rows_ok(idx, *n, *nmu)) input_error(kLabel);
  const Supplied s{{rc, rm11, rm12, rm21, rm22, rv1, rv2}};
  if (!evaluate(*alpha, y, mu, idx, *n, *nmu, s, w, f)) input_error(kLabel);
}
