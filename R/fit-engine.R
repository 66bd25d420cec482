# One pass of the robust negative binomial regression over the observations,
# for the fitting front end: at (beta, alpha), the sum of the estimating
# function psi_i = (w_i W_i (s1_i - a1_i) mu_i x_i, w_i W_i (s2_i - a2_i)), its
# exact Jacobian in (beta, alpha) and, when asked, the rows psi_i (for the
# meat of the sandwich). The correction terms come from the grid's tables by
# bilinear interpolation on its nodes, which need only be strictly
# increasing; a point beyond an axis takes the terms of the nearest edge, and
# `outside` counts such points on each side. At alpha = 0 the pass gives the
# Poisson limit of the equations and, in the alpha column of the Jacobian,
# the derivatives at 0 from the right.
#
# Internal: the arguments are checked here, each with a message naming it,
# then coerced; the native entry checks the lengths again.

robust_nb_pass <- function(x, y, offset, w, beta, alpha, grid, psi = FALSE) {
  if (!is.matrix(x) || !is.numeric(x)) stop_arg("'x' must be a numeric matrix")
  n <- nrow(x)
  p <- ncol(x)
  if (!finite_reals(x)) stop_arg("'x' must be finite")
  if (!finite_reals(y, lower = 0)) y <- check_counts(y)
  if (length(y) != n) stop_arg("'y' must have nrow(x) elements")
  if (!finite_reals(offset)) offset <- check_real(offset, "offset")
  if (length(offset) != n) stop_arg("'offset' must have nrow(x) elements")
  if (!finite_reals(w, lower = 0)) w <- check_weights(w, length(w))
  if (length(w) != n) stop_arg("'w' must have nrow(x) elements")
  beta <- check_real(beta, "beta")
  if (length(beta) != p) stop_arg("'beta' must have ncol(x) elements")
  alpha <- check_scalar(alpha, "alpha")
  if (alpha < 0) stop_arg("'alpha' must be non-negative")
  g <- check_any_grid(grid)
  psi <- check_flag(psi, "psi")
  # Only when needed: replacing a caller's matrix would copy it.
  if (!is.double(x)) storage.mode(x) <- "double"
  .Call(C_fit_pass, x, as.double(y), as.double(offset), as.double(w), beta, alpha, g$agrid,
        g$mgrid, g$tables, psi)
}

# The common case of the checks at the cost of one pass and no n-long
# temporaries (the pass runs at every Newton step): numeric, and every value
# finite and at least `lower`, seen through the smallest and largest. Anything else goes to
# the shared checks, which say what is wrong.
finite_reals <- function(v, lower = -Inf) {
  if (!is.numeric(v)) return(FALSE)
  if (!length(v)) return(TRUE)
  lo <- min(v)  # min() and max(), not range(), which copies its argument first
  is.finite(lo) && is.finite(max(v)) && lo >= lower
}
