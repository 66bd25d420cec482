# Base-R reference versions of the library's formulas, written from the
# mathematics, for the independent side of comparisons.

score_tol <- 4.930381e-32

# Score pair of whole counts y by differentiating the log density:
# d/dmu and d/dalpha of dnbinom(y, size = 1/alpha, mu = mu, log = TRUE).
ref_scores <- function(y, mu, alpha) {
  k <- 1 / alpha
  s1 <- y / mu - (alpha * y + 1) / (1 + alpha * mu)
  s2 <- (digamma(k) - digamma(y + k)) / alpha^2 + log(1 + alpha * mu) / alpha^2 +
    (y - mu) / (alpha * (1 + alpha * mu))
  cbind(s1, s2)
}

# The same pair in the library's own order of operations, with a plain loop
# for the sum S = sum_{j=1..trunc(y-1)} j/(alpha j + 1) per count and the
# constants u = alpha mu + 1, log(u)/alpha^2 and 1/alpha formed for each
# count alone: the bit-for-bit reference of every routine's scores.
#
# S is empty below 2 and for a NaN, the digamma identity beyond the int range
# of its bound, NaN for an infinite count. A loop over millions of terms takes
# a while in R, so each (alpha, m) is summed once and kept.
plain_max_terms <- 2147483647

# S for more terms than a 32-bit bound holds, by the digamma identity
#   sum_{j=1..m} j/(alpha j + 1) = m/alpha - (psi(m + 1 + 1/alpha) - psi(1 + 1/alpha))/alpha^2.
closed_form_sum <- function(y, alpha) {
  m <- trunc(y - 1)
  k2 <- 1 / alpha
  m / alpha - (digamma(m + 1 + k2) - digamma(1 + k2)) / (alpha * alpha)
}
plain_loops <- new.env(parent = emptyenv())
plain_sum <- function(y, alpha) {
  if (is.na(y) || !(y >= 2)) return(0)
  m <- trunc(y - 1)
  if (m > plain_max_terms) return(if (is.finite(m)) closed_form_sum(y, alpha) else NaN)
  key <- sprintf("%a %.0f", alpha, m)
  s <- plain_loops[[key]]
  if (is.null(s)) {
    s <- 0
    for (j in seq_len(m)) s <- s + j / (alpha * j + 1)
    assign(key, s, envir = plain_loops)
  }
  s
}

# The score pair of one count; a dispersion score of magnitude at most tol
# (or not a number) is 0.
plain_pair <- function(y, mu, alpha, tol = score_tol) {
  u <- alpha * mu + 1
  k1 <- log(u) * (1 / (alpha * alpha))
  k2 <- 1 / alpha
  s1 <- y / mu - (alpha * y + 1) / u
  s2 <- (plain_sum(y, alpha) + k1) - ((y + k2) * mu) / u
  if (!isTRUE(abs(s2) > tol)) s2 <- 0
  c(s1, s2)
}

plain_scores <- function(y, mu, alpha, tol = score_tol) {
  matrix(unlist(lapply(y, plain_pair, mu = mu, alpha = alpha, tol = tol)), ncol = 2,
         byrow = TRUE)
}

# Calls sb1 and returns the n x 2 score matrix.
sb1 <- function(y, mu, alpha, tol = score_tol) {
  run_routine("sb1", sb1_args(y, mu, alpha, tol))$sc[seq_along(y), , drop = FALSE]
}

# The scan and regula falsi of the two solvers, written out over F(a). F
# returns the value of the function, or list(value, flagged, out) with whether
# the evaluation met a point outside the grid and the lines it printed.
#   scan: a = afirst, then b = a + step by repeated addition; the first pair
#     with fa fb <= 0 is the bracket (a not-a-number product is no sign change);
#     a bracket with both values exactly 0 is a failure;
#   regula falsi: r = (a fb - b fa) / (fb - fa); fa fr <= 0 moves b, anything
#     else moves a. The maximum-likelihood solver tests the iteration limit
#     before convergence; the robust one (robust = TRUE) tests convergence
#     first and gives up after an update that leaves more than 2 nscan flagged
#     evaluations or fa = fb.
# Returns the root, the update count, the outcome, the number of evaluations,
# the flagged count and the printed lines.
ref_bracket <- function(F, afirst, alast, nscan, tol, maxit, robust = FALSE) {
  flagged <- 0L
  evals <- 0L
  out <- character(0)
  ev <- function(x) {
    e <- F(x)
    evals <<- evals + 1L
    if (!is.list(e)) return(e)
    if (isTRUE(e$flagged)) flagged <<- flagged + 1L
    out <<- c(out, e$out)
    e$value
  }
  done <- function(alpha, iter, outcome) {
    list(alpha = alpha, iter = as.integer(iter), outcome = outcome, evals = evals,
         flagged = flagged, out = out)
  }
  iter <- 0L
  step <- (alast - afirst) / (as.double(nscan) - 1)
  a <- afirst
  fa <- ev(a)
  bracketed <- FALSE
  k <- 1L
  while (k <= nscan - 1L) {
    b <- a + step
    fb <- ev(b)
    if (isTRUE(fa * fb <= 0)) {
      bracketed <- TRUE
      break
    }
    a <- b
    fa <- fb
    k <- k + 1L
  }
  if (!bracketed || (fa == 0 && fb == 0)) return(done(-999, -1L, "no root"))
  repeat {
    r <- (a * fb - b * fa) / (fb - fa)
    fr <- ev(r)
    converged <- isTRUE(abs(fr) < tol)
    if (robust && converged) return(done(r, iter, "converged"))
    if (iter >= maxit) return(done(r, iter, "iteration limit"))
    if (converged) return(done(r, iter, "converged"))
    if (isTRUE(fa * fr <= 0)) {
      b <- r
      fb <- fr
    } else {
      a <- r
      fa <- fr
    }
    iter <- iter + 1L
    if (robust && (flagged > 2 * nscan || isTRUE(fa == fb))) return(done(-999, -1L, "no root"))
  }
}

# Relative closeness for values computed by different formulas.
expect_close <- function(object, expected, rel = 1e-10) {
  expect_equal(object, expected, tolerance = rel)
}
