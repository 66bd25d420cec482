// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The .Call entry of one pass of the robust negative binomial regression
// (host/fit.cpp), registered in frame/registry.cpp and not exported.
#pragma once

#include <Rinternals.h>

namespace vestrano {

SEXP fit_pass_call(SEXP x, SEXP y, SEXP offset, SEXP w, SEXP beta, SEXP alpha, SEXP agrid,
                   SEXP mgrid, SEXP tables, SEXP psi, SEXP rows, SEXP meat_weights, SEXP threads,
                   SEXP weight, SEXP jacobian);

}  // namespace vestrano
