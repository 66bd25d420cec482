// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// R_init_vestrano: registers the ten routines that R calls with .Fortran,
// every argument by reference, and the host-side helpers that R calls with
// .Call, and turns off lookup of any other name, so that eqalfaml_,
// ddnbinom_ and dqnbinom_ are reachable from native code only.
#include <R_ext/Rdynload.h>

#include "frame/export.h"
#include "host/fit.h"
#include "host/obre.h"
#include "host/scores.h"
#include "vestrano.h"

namespace {

// Only the argument counts are declared: no argument types.
const R_FortranMethodDef kRoutines[] = {
    {"sb1", reinterpret_cast<DL_FUNC>(&sb1_), 7, nullptr},
    {"messnb", reinterpret_cast<DL_FUNC>(&messnb_), 3, nullptr},
    {"ftitp1", reinterpret_cast<DL_FUNC>(&ftitp1_), 11, nullptr},
    {"ftitaab", reinterpret_cast<DL_FUNC>(&ftitaab_), 20, nullptr},
    {"ftitaabn", reinterpret_cast<DL_FUNC>(&ftitaabn_), 28, nullptr},
    {"eqalpha", reinterpret_cast<DL_FUNC>(&eqalpha_), 25, nullptr},
    {"meqalpha", reinterpret_cast<DL_FUNC>(&meqalpha_), 23, nullptr},
    {"rgfleqml", reinterpret_cast<DL_FUNC>(&rgfleqml_), 13, nullptr},
    {"rgfleq3", reinterpret_cast<DL_FUNC>(&rgfleq3_), 30, nullptr},
    {"eq1eq2", reinterpret_cast<DL_FUNC>(&eq1eq2_), 36, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// Host-side helpers of the package's own R functions, never exported.
const R_CallMethodDef kCallRoutines[] = {
    {"fit_pass", reinterpret_cast<DL_FUNC>(&vestrano::fit_pass_call), 15},
    {"vestrano_scores", reinterpret_cast<DL_FUNC>(&vestrano_scores), 4},
    {"vestrano_dispersion_sum", reinterpret_cast<DL_FUNC>(&vestrano_dispersion_sum), 3},
    {"vestrano_count_summary", reinterpret_cast<DL_FUNC>(&vestrano_count_summary), 3},
    {"obre_column", reinterpret_cast<DL_FUNC>(&vestrano::obre_column_call), 4},
    {nullptr, nullptr, 0}};

}  // namespace

VESTRANO_EXPORT void R_init_vestrano(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallRoutines, kRoutines, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
