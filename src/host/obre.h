// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The node solver of the correction tables, a host-side helper of
// build_correction_grid() registered for .Call (never exported, and no
// registered routine uses it).
#pragma once

#include <Rinternals.h>

namespace vestrano {

// obre_column(mu, alpha, bound, control): the terms of the optimal
// bias-robust estimator at the nodes (alpha[i], mu) of one column of means.
// bound: the bounds, one a node, or a single NA for the target efficiency in
// control. control: efficiency, eps, max_support, tol, maxit, floor_tol.
SEXP obre_column_call(SEXP mu, SEXP alpha, SEXP bound, SEXP control);

}  // namespace vestrano
