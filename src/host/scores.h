// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// .Call helpers of the R functions for scores (host/scores.cpp). Registered in
// frame/registry.cpp; hidden from the export table like everything but the
// fourteen entry points.
#pragma once

#include <Rinternals.h>

SEXP vestrano_scores(SEXP y, SEXP mu, SEXP alpha, SEXP tol);
SEXP vestrano_dispersion_sum(SEXP y, SEXP mu, SEXP alpha);
SEXP vestrano_count_summary(SEXP y, SEXP mu, SEXP w);
