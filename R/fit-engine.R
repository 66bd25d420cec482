# One pass of the robust negative binomial regression over the observations,
# for the fitting front end: at (beta, alpha), the sum of the estimating
# function psi_i = (w_i W_i (s1_i - a1_i) mu_i x_i, w_i W_i (s2_i - a2_i)), with
# W_i the weight the grid was made for (grid_weight(): Huber-type or the
# biweight, which is 0 beyond the bound), its exact Jacobian in (beta, alpha),
# the meat sum_i v_i g_i g_i' of the sandwich (g_i = psi_i / w_i;
# v_i = meat_weights[i], w_i^2 by default, when the meat is crossprod(psi)),
# sum_i w_i W_i (`wsum`), sum_i w_i (`wtotal`),
# the range of the means where w_i > 0 (`mu_range`) and, when asked, the
# n-long rows (`rows`: mu, eta, weights, a1, a2, c) and psi itself. The
# correction terms come from the grid's tables by bilinear interpolation on
# its nodes, which need only be strictly increasing; a point beyond an axis
# takes the terms of the nearest edge, and `outside` counts such points on
# each side. At alpha = 0 the pass gives the Poisson limit of the
# equations and, in the alpha column of the Jacobian, the derivatives at 0
# from the right.
#
# `threads` threads share the rows in fixed blocks whose sums are added in
# block order: the results are the same doubles for every number of threads.
#
# Internal: the arguments are checked here, each with a message naming it,
# then coerced; the native entry checks the lengths again. `checked = TRUE`
# is for the fitting engine, which has checked and coerced x, y, offset, w
# and meat_weights once for all its passes: their values are not looked at
# again (the native entry still checks types and lengths).

robust_nb_pass <- function(x, y, offset, w, beta, alpha, grid, psi = FALSE, rows = TRUE,
                           meat_weights = NULL, threads = 1L, checked = FALSE,
                           jacobian = TRUE) {
  if (!isTRUE(checked)) {
    d <- check_pass_rows(x, y, offset, w, meat_weights)
    x <- d$x
    y <- d$y
    offset <- d$offset
    w <- d$w
    meat_weights <- d$meat_weights
  }
  beta <- check_real(beta, "beta")
  if (length(beta) != ncol(x)) stop_arg("'beta' must have ncol(x) elements")
  alpha <- check_scalar(alpha, "alpha")
  if (alpha < 0) stop_arg("'alpha' must be non-negative")
  g <- check_any_grid(grid)
  psi <- check_flag(psi, "psi")
  rows <- check_flag(rows, "rows")
  threads <- check_threads(threads)
  jacobian <- check_flag(jacobian, "jacobian")
  native_pass(x, y, offset, w, beta, alpha, g, psi, rows, meat_weights, threads, jacobian)
}

# The native pass on checked rows, coefficients and grid parts (`g`, from
# check_any_grid()), with the weight the grid was made for. `jacobian =
# FALSE`: the sums alone (the same doubles; the Jacobian and the meat NULL),
# at O(n p) where the products cost O(n p^2), for the trial points of a line
# search.
native_pass <- function(x, y, offset, w, beta, alpha, g, psi, rows, meat_weights, threads,
                        jacobian = TRUE) {
  .Call(C_fit_pass, x, y, offset, w, as.double(beta), as.double(alpha), g$agrid, g$mgrid,
        g$tables, psi, rows, meat_weights, threads, weight_code(g$weight), jacobian)
}

# The rows of a pass checked and coerced, once for all the passes of a fit.
check_pass_rows <- function(x, y, offset, w, meat_weights = NULL, sandwich_weights = NULL) {
  if (!is.matrix(x) || !is.numeric(x)) stop_arg("'x' must be a numeric matrix")
  n <- nrow(x)
  if (!finite_reals(x)) stop_arg("'x' must be finite")
  if (!finite_reals(y, lower = 0)) y <- check_counts(y)
  if (length(y) != n) stop_arg("'y' must have nrow(x) elements")
  if (!finite_reals(offset)) offset <- check_real(offset, "offset")
  if (length(offset) != n) stop_arg("'offset' must have nrow(x) elements")
  if (!finite_reals(w, lower = 0)) w <- check_weights(w, length(w))
  if (length(w) != n) stop_arg("'w' must have nrow(x) elements")
  check_meat <- function(v, name) {
    if (is.null(v)) return(NULL)
    if (!finite_reals(v, lower = 0)) v <- check_weights(v, length(v), name)
    if (length(v) != n) stop_arg("'%s' must have nrow(x) elements", name)
    as.double(v)
  }
  meat_weights <- check_meat(meat_weights, "meat_weights")
  sandwich_weights <- check_meat(sandwich_weights, "sandwich_weights")
  # Only when needed: replacing a caller's matrix would copy it.
  if (!is.double(x)) storage.mode(x) <- "double"
  list(x = x, y = as.double(y), offset = as.double(offset), w = as.double(w),
       meat_weights = meat_weights, sandwich_weights = sandwich_weights)
}

# The number of threads of a pass: a whole number, at least 1.
check_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      !is.finite(threads) || threads != trunc(threads) || threads < 1 || threads > 1024) {
    stop_arg("'threads' must be a whole number from 1 to 1024")
  }
  as.integer(threads)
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
