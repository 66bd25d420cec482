# Per-observation scores of the negative binomial model with variance
# mu + alpha mu^2, computed by a host helper that takes one mean per count
# (sb1 takes one mean for all its counts): the doubles of routine sb1 where
# its arithmetic is accurate, accurate forms where it is not.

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

# Scores at one dispersion, from the host helper: the routine's doubles
# where its arithmetic is accurate, accurate forms elsewhere (small alpha or
# alpha mu, counts of more than 64 terms, large means). At alpha = 0 the
# dispersion score is its limit as alpha -> 0, ((y - mu)^2 - y) / 2, the
# score of a test of the Poisson model against the negative binomial (the
# routine itself stores 0 there).
scores_at <- function(y, mu, alpha, tol) .Call(C_vestrano_scores, y, mu, alpha, tol)
