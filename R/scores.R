# Per-observation scores of the negative binomial model (routine sb1).

# The default tol is the zeroing threshold that the library's own routines
# use: the double nearest to 4.930381e-32, not .Machine$double.eps^2.
nb_scores <- function(y, mu, alpha, tol = 4.930381e-32) {
  y <- check_counts(y)
  n <- length(y)
  mu <- recycle_to(check_means(mu), n, "mu")
  alpha <- recycle_to(check_dispersion(alpha, scalar = FALSE), n, "alpha")
  tol <- check_scalar(tol, "tol")
  sc <- matrix(0, n, 2L, dimnames = list(NULL, c("mean", "dispersion")))
  # sb1 takes one mean and one dispersion for all its counts: one call per
  # distinct pair. Each count's scores depend on its own pair only, so the
  # grouping changes no digit.
  nalpha <- length(unique(alpha))
  pair <- (match(mu, unique(mu)) - 1) * nalpha + match(alpha, unique(alpha))
  for (rows in split(seq_len(n), pair)) {
    k <- length(rows)
    res <- .Fortran(C_sb1, y = y[rows], n = k, mu = mu[rows[1L]], alpha = alpha[rows[1L]],
                    sc = double(2L * k), ldsc = k, tol = tol)
    sc[rows, ] <- res$sc
  }
  sc
}
