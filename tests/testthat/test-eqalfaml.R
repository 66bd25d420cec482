# eqalfaml_: the maximum-likelihood dispersion sum, the dispersion scores of the
# observations at their own means added in observation order.

# The sum from sb1, one call per observation, accumulated in a plain loop
# (sum() would accumulate in extended precision).
score_sum <- function(alpha, y, mu, idx) {
  f <- 0
  for (i in seq_along(y)) f <- f + sb1(y[i], mu[idx[i]], alpha)[1, 2]
  f
}

# A direct call with a chosen starting value of f.
eqalfaml_from <- function(f0, alpha, y, mu, idx, n) {
  native_helper()
  .C("call_eqalfaml", vestrano_so(), as.double(alpha), as.double(y), as.double(mu),
     as.integer(idx), as.integer(n), 3L, f = as.double(f0), NAOK = TRUE, PACKAGE = "vhelper")$f
}

fixture <- local({
  set.seed(20240611)
  mu <- c(0.4, 2.5, 9, 31)
  idx <- sample(seq_along(mu), 150, replace = TRUE)
  y <- rnbinom(length(idx), size = 1 / 0.7, mu = mu[idx])
  list(y = y, mu = mu, idx = idx)
})

# ---- main paths -------------------------------------------------------------

test_that("the sum equals the dispersion scores of sb1 added in observation order", {
  fx <- fixture
  for (alpha in c(0.01, 0.3, 0.7, 2, 15)) {
    expect_identical(eqalfaml(alpha, fx$y, fx$mu, fx$idx), score_sum(alpha, fx$y, fx$mu, fx$idx),
                     info = sprintf("alpha %g", alpha))
  }
  # The fixture tells the orders apart: the same scores summed row by row differ
  # in the last bits.
  s <- vapply(seq_along(fx$y), function(i) sb1(fx$y[i], fx$mu[fx$idx[i]], 0.7)[1, 2], 0)
  by_row <- 0
  for (i in order(fx$idx)) by_row <- by_row + s[i]
  expect_false(identical(by_row, eqalfaml(0.7, fx$y, fx$mu, fx$idx)))
})

test_that("counts that are not whole, repeated, large or long still match sb1", {
  mu <- c(3, 0.8)
  y <- c(2.9, 1.5, 0, 2^21 + 3.5, 17, 2^21 + 3, 17, 3e9, 2^21 + 1, 2^21 + 2, 2)
  idx <- c(1L, 2L, 1L, 2L, 2L, 1L, 1L, 2L, 1L, 2L, 2L)
  for (alpha in c(0.2, 1.3)) {
    expect_identical(eqalfaml(alpha, y, mu, idx), score_sum(alpha, y, mu, idx))
  }
})

test_that("the sum is zero at the maximum-likelihood estimate of the dispersion", {
  fx <- fixture
  loglik <- function(a) sum(dnbinom(fx$y, size = 1 / a, mu = fx$mu[fx$idx], log = TRUE))
  ahat <- optimize(loglik, c(0.05, 5), maximum = TRUE, tol = 1e-10)$maximum
  f <- function(a) eqalfaml(a, fx$y, fx$mu, fx$idx)
  expect_gt(f(ahat * 0.9), 0)
  expect_lt(f(ahat * 1.1), 0)
  expect_lt(abs(f(ahat)), 1e-3)
})

# ---- errors -----------------------------------------------------------------
# None: the routine checks no argument, and non-finite values flow through as
# the edge cases below show.

# ---- edge cases -------------------------------------------------------------

test_that("n of zero or less gives 0 and reads no observation", {
  for (n in c(0L, -1L, -50L)) {
    expect_identical(eqalfaml_from(5.5, 0.7, c(3, 4), c(2, 2), c(1L, 1L), n), 0)
  }
  expect_identical(eqalfaml(0.7, numeric(0), 2, integer(0)), 0)
})

test_that("observations that share a row all use that row's mean", {
  y <- c(4, 0, 11)
  f <- eqalfaml(0.5, y, c(2, 50, 900), c(1L, 1L, 1L))
  expect_identical(f, score_sum(0.5, y, c(2, 2, 2), 1:3))
  # The other means are never read.
  expect_identical(eqalfaml(0.5, y, c(2, NaN, NaN), c(1L, 1L, 1L)), f)
  expect_false(identical(eqalfaml(0.5, y, c(2, 50, 900), 1:3), f))
})

test_that("nmu is not read", {
  fx <- fixture
  f <- eqalfaml(0.7, fx$y, fx$mu, fx$idx)
  for (nmu in c(0L, -3L, 1L, 1000000L)) {
    expect_identical(eqalfaml(0.7, fx$y, fx$mu, fx$idx, nmu = nmu), f)
  }
})

test_that("alpha = 0 gives 0", {
  fx <- fixture
  expect_identical(eqalfaml(0, fx$y, fx$mu, fx$idx), 0)
})

test_that("scores at most the score tolerance in magnitude add exactly 0", {
  # y = 0, alpha = 1, mean 1e-40: the score is -1e-40 before zeroing.
  expect_identical(eqalfaml(1, 0, 1e-40, 1L), 0)
  expect_identical(eqalfaml(1, c(0, 0), c(1e-40, 1e-31), c(1L, 2L)), -1e-31)
  # Counts that are not numbers or infinite have scores stored as 0.
  expect_identical(eqalfaml(0.5, c(NaN, Inf, 6), c(2, 2, 2), 1:3), sb1(6, 2, 0.5)[1, 2])
})
