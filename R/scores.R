# Per-observation scores of the negative binomial model with variance
# mu + alpha mu^2: the doubles of routine sb1, computed by a host helper that
# takes one mean per count (sb1 takes one mean for all its counts).

# The default tol is the zeroing threshold that the library's own routines
# use: the double nearest to 4.930381e-32, not .Machine$double.eps^2.
nb_scores <- function(y, mu, alpha, tol = 4.930381e-32, ...) {
  check_dots(...)
  call <- sys.call()
  y <- check_counts(y)
  n <- length(y)
  mu <- check_means(mu)
  if (length(mu) != 1L) mu <- recycle_to(mu, n, "mu")
  alpha <- check_dispersion(alpha, scalar = FALSE)
  if (length(alpha) != 1L) alpha <- recycle_to(alpha, n, "alpha")
  tol <- check_scalar(tol, "tol")
  conditions <- noninteger_counts(y, call)
  sc <- if (length(alpha) == 1L) {
    scores_at(y, mu, alpha, tol)
  } else {
    # The helper takes one dispersion: one call per distinct value.
    out <- matrix(0, n, 2L)
    for (rows in split(seq_len(n), match(alpha, unique(alpha)))) {
      out[rows, ] <- scores_at(y[rows], if (length(mu) == 1L) mu else mu[rows],
                               alpha[rows[1L]], tol)
    }
    out
  }
  dimnames(sc) <- list(NULL, c("mean", "dispersion"))
  signal_conditions(conditions)
  sc
}

# Scores at one dispersion. At alpha = 0 the routine's dispersion score is
# not a number (stored as 0); the function returns its limit as alpha -> 0,
#   ((y - mu)^2 - y) / 2,
# the score of a test of the Poisson model against the negative binomial.
scores_at <- function(y, mu, alpha, tol) {
  sc <- .Call(C_vestrano_scores, y, mu, alpha, tol)
  if (alpha == 0) {
    limit <- ((y - mu)^2 - y) / 2
    sc[, 2L] <- ifelse(abs(limit) > tol, limit, 0)
  }
  sc
}
