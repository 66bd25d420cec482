# The host's score pair (nb_scores(), the solvers' first pass, the fitting
# pass and the node solver): accurate at every dispersion alpha >= 0, at tiny
# alpha and at huge counts, against references written in R from the
# mathematics (no dnbinom): the limit at alpha = 0, the sum of j/(1 + alpha j)
# (R's sum() accumulates in long double), log(u)/alpha^2 - mu/(alpha u) from
# its series where alpha mu is small, digamma for huge counts.

# The reference pair of whole counts y at (mu, alpha).
host_ref_pair <- function(y, mu, alpha) {
  u <- 1 + alpha * mu
  s1 <- (y - mu) / (mu * u)
  if (alpha == 0) return(c(s1, ((y - mu)^2 - y) / 2))
  x <- alpha * mu
  # G = log(1 + x)/alpha^2 - mu/(alpha u) = mu^2 sum_{n>=2} (-1)^n (n - 1) x^(n-2)/n.
  G <- if (x < 1e-2) {
    n <- 2:24
    mu^2 * sum((-1)^n * (n - 1) * x^(n - 2) / n)
  } else {
    log1p(x) / alpha^2 - mu / (alpha * u)
  }
  if (y > 1e6) {
    # The digamma form, kept in the grouping where its terms are of the size
    # of the score.
    k <- 1 / alpha
    return(c(s1, (digamma(k) - digamma(y + k) + log1p(x)) / alpha^2 + (y - mu) / (alpha * u)))
  }
  j <- seq_len(max(y - 1, 0))
  c(s1, sum(j / (alpha * j + 1)) + G - y * mu / u)
}

test_that("the host's scores match the references at small alpha, huge counts and alpha = 0", {
  cases <- expand.grid(alpha = c(0, 1e-12, 1e-8, 1e-4, 0.01, 1, 100),
                       mu = c(0.01, 1, 30, 1e4), k = 1:4)
  cases$y <- with(cases, c(0, 1, 3, 0)[k] + c(0, 0, 0, 1)[k] * round(mu + 2 * sqrt(mu)))
  cases <- rbind(cases[c("alpha", "mu", "y")],
                 data.frame(alpha = c(0.01, 0.5, 0.5, 1, 0, 0, 100),
                            mu = c(1e8, 1e8, 1e9, 1e9, 1e9, 1e8, 1e8),
                            y = c(1e8 + 1e4, 1e8, 1e9, 1e9 - 3e4, 1e9 + 7, 1e8 - 1e4, 1e8)))
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    got <- nb_scores(cs$y, cs$mu, cs$alpha)[1, ]
    ref <- host_ref_pair(cs$y, cs$mu, cs$alpha)
    # Relative to the value or to the score's scale, whichever is larger;
    # the references carry errors of their own: the sum form about y eps
    # (its terms of size y cancel), the digamma form at counts 1e8 and more
    # about 1e-12.
    scale <- c(1 / sqrt(cs$mu * (1 + cs$alpha * cs$mu)),
               min(cs$mu, 1 / cs$alpha) / sqrt(2))
    err <- abs(got - ref) / pmax(abs(ref), scale)
    tol <- if (cs$y > 1e6 && cs$alpha > 0) 1e-10 else max(1e-12, 4e-16 * cs$y)
    expect_true(all(err < tol),
                label = sprintf("alpha %g, mu %g, y %g: errors %s", cs$alpha, cs$mu, cs$y,
                                paste(signif(err, 3), collapse = ", ")))
  }
})

test_that("the dispersion score is continuous at alpha = 0 and fast at huge counts", {
  y <- c(0, 2, 7, 40, 1e3, 1e5)
  mu <- c(0.5, 3, 7, 20, 900, 1e5)
  s0 <- nb_scores(y, mu, 0)[, 2]
  for (a in c(1e-12, 1e-10)) {
    # |s2(alpha) - s2(0)| = O(alpha): the first-order term is at most of
    # size y^3 + mu^3.
    expect_lt(max(abs(nb_scores(y, mu, a)[, 2] - s0) / (1 + y^3 + mu^3)), 10 * a)
  }
  # The digamma form at a count of 1e9 (a loop over its terms would take seconds).
  expect_equal(unname(nb_scores(1e9, 1e9, 0.5)[1, 2]),
               4 * (digamma(2) - log(2) - (digamma(1e9 + 2) - log(1e9 + 2))), tolerance = 1e-10)
})

test_that("the host keeps sb1's doubles where the routine is accurate", {
  # Dispersions and means of ordinary data, counts of at most 64 terms.
  y <- c(0, 1, 2, 5, 12, 40, 65)
  for (a in c(0.3, 1, 4)) for (m in c(1, 8, 30)) {
    expect_identical(unname(nb_scores(y, m, a)), sb1(y, m, a), label = sprintf("%g %g", a, m))
  }
})
