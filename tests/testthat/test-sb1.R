# sb1: the mean and dispersion scores of counts at one mean and dispersion.

# A direct call with a caller-made score matrix, to see what is and is not written.
sb1_into <- function(y, n, mu, alpha, sc, ldsc, tol = score_tol) {
  run_routine("sb1", sb1_args(y, mu, alpha, tol, n = n, ldsc = ldsc, sc = sc))$sc
}

# The dispersion score of a count from its sum S, in the library's grouping.
score_from_sum <- function(y, S, mu, alpha) {
  u <- alpha * mu + 1
  (S + log(u) * (1 / (alpha * alpha))) - ((y + 1 / alpha) * mu) / u
}

settings <- expand.grid(mu = c(0.3, 4, 55), alpha = c(0.05, 1, 3.5))

# ---- main paths -------------------------------------------------------------

test_that("scores follow the library's formulas bit for bit", {
  y <- c(0, 1, 1.5, 2, 2.9, 3, 10, 137.5, 1000, 0, 2)
  for (k in seq_len(nrow(settings))) {
    mu <- settings$mu[k]
    alpha <- settings$alpha[k]
    expect_identical(sb1(y, mu, alpha), plain_scores(y, mu, alpha),
                     info = sprintf("mu %g, alpha %g", mu, alpha))
  }
})

test_that("scores of whole counts are the derivatives of the log density", {
  y <- c(0:30, 57, 200, 1000, 5000)
  for (k in seq_len(nrow(settings))) {
    mu <- settings$mu[k]
    alpha <- settings$alpha[k]
    got <- sb1(y, mu, alpha)
    ref <- ref_scores(y, mu, alpha)
    expect_close(got[, 1], unname(ref[, "s1"]))
    expect_close(got[, 2], unname(ref[, "s2"]))
  }
  # The same by finite differences of dnbinom(log = TRUE), independent of any formula.
  loglik <- function(y, mu, alpha) dnbinom(y, size = 1 / alpha, mu = mu, log = TRUE)
  y <- c(0, 1, 4, 17, 90)
  mu <- 6.5
  alpha <- 0.8
  h <- 1e-5
  d_mu <- (loglik(y, mu + h, alpha) - loglik(y, mu - h, alpha)) / (2 * h)
  d_alpha <- (loglik(y, mu, alpha + h) - loglik(y, mu, alpha - h)) / (2 * h)
  got <- sb1(y, mu, alpha)
  expect_equal(got[, 1], d_mu, tolerance = 1e-7)
  expect_equal(got[, 2], d_alpha, tolerance = 1e-7)
})

test_that("the sum runs over trunc(y - 1) terms while y itself is used elsewhere", {
  mu <- 4
  alpha <- 0.7
  cases <- data.frame(
    y = c(0, 1, 1.5, 1.999, 2, 2.9, 3, 3.5),
    S = c(0, 0, 0, 0, 1 / (alpha + 1), 1 / (alpha + 1),
          rep(1 / (alpha + 1) + 2 / (2 * alpha + 1), 2))
  )
  got <- sb1(cases$y, mu, alpha)
  u <- alpha * mu + 1
  expect_identical(got[, 1], cases$y / mu - (alpha * cases$y + 1) / u)
  expect_identical(got[, 2], score_from_sum(cases$y, cases$S, mu, alpha))
  # y = 0: mean score -1/(1 + alpha mu), dispersion score k1 - k2 mu / u.
  expect_identical(got[1, 1], -1 / u)
  expect_identical(got[1, 2], log(u) * (1 / alpha^2) - ((1 / alpha) * mu) / u)
})

test_that("many counts at once give the same doubles as one count at a time", {
  # Repeated and unsorted counts; long sums (around 2^21 terms and beyond), some
  # sharing their term count; counts past the 32-bit bound, infinite and not a
  # number among them.
  y <- c(2^21 + 10.5, 3, 2^21 + 10, 0, 2^21 + 500, 7, 3e9, 2^21 + 500, 1.5, Inf, 2^21 + 10,
         40, NaN, 2^21 + 1, 3, 2^21 + 2, 2^21, -4)
  mu <- 3.2
  alpha <- 0.45
  together <- sb1(y, mu, alpha)
  alone <- t(vapply(y, function(yi) sb1(yi, mu, alpha)[1, ], c(0, 0)))
  expect_identical(together, alone)
  short <- is.finite(y) & y < 100
  expect_identical(together[short, ], plain_scores(y[short], mu, alpha))
  whole <- is.finite(y) & y >= 0 & y == round(y)
  expect_close(together[whole, 2], unname(ref_scores(y[whole], mu, alpha)[, "s2"]))
})

# ---- errors -----------------------------------------------------------------
# None: the routine checks no argument, and non-finite values flow through as
# the edge cases below show.

# ---- edge cases -------------------------------------------------------------

test_that("n of zero or less leaves sc untouched", {
  sentinel <- matrix(-7.25, 3, 2)
  for (n in c(0L, -1L, -100L)) {
    expect_identical(sb1_into(c(1, 2, 3), n, 2, 0.5, sentinel, 3L), sentinel)
  }
})

test_that("rows of sc beyond n are left untouched", {
  y <- c(5, 0, 12.5)
  sc <- sb1_into(y, 3L, 2.5, 0.6, matrix(-7.25, 6, 2), 6L)
  expect_identical(sc[1:3, ], plain_scores(y, 2.5, 0.6))
  expect_identical(sc[4:6, ], matrix(-7.25, 3, 2))
  # n = 1 with ldsc = 1 fills two consecutive reals.
  expect_identical(sb1_into(5, 1L, 2.5, 0.6, c(-7.25, -7.25), 1L), plain_scores(5, 2.5, 0.6)[1, ])
})

test_that("alpha = 0 stores every dispersion score as 0 and keeps the mean score", {
  y <- c(0, 1, 2.9, 10, 1000)
  got <- sb1(y, 3, 0)
  expect_identical(got[, 2], rep(0, length(y)))
  expect_identical(got[, 1], y / 3 - 1)
})

test_that("a dispersion score of magnitude at most tol is stored as exactly 0", {
  # y = 0, alpha = 1 and a tiny mean: u rounds to 1, k1 to 0, and the
  # dispersion score is -mu.
  expect_identical(sb1(0, 1e-40, 1)[1, ], c(-1, 0))
  expect_identical(sb1(0, 1e-31, 1)[1, ], c(-1, -1e-31))
  expect_identical(sb1(0, 1e-40, 1, tol = -1)[1, ], c(-1, -1e-40))
  # The threshold itself zeroes; the double just below it does not.
  s <- sb1(7, 2, 0.3)[1, 2]
  expect_identical(sb1(7, 2, 0.3, tol = abs(s))[1, 2], 0)
  expect_identical(sb1(7, 2, 0.3, tol = abs(s) * (1 - 1e-15))[1, 2], s)
  # The mean score is never zeroed.
  y <- c(0, 3, 8)
  got <- sb1(y, 2, 0.3, tol = 1e300)
  expect_identical(got[, 2], c(0, 0, 0))
  expect_identical(got[, 1], plain_scores(y, 2, 0.3)[, 1])
})

test_that("a negative tol stores every dispersion score as computed", {
  y <- c(0, 1, 1.5, 2, 2.9, 10, 137.5)
  expect_identical(sb1(y, 1.7, 0.9, tol = -1), plain_scores(y, 1.7, 0.9, tol = -1))
  got <- sb1(c(NaN, 4), 1.7, 0.9, tol = -1)
  expect_identical(got[1, 2], 0)  # except a not-a-number, which is stored as 0
})

test_that("counts that are not numbers or not finite", {
  got <- sb1(c(NaN, NA, 3), 2, 0.5)
  expect_true(all(is.nan(got[1, 1]), is.na(got[2, 1])))
  expect_identical(got[1:2, 2], c(0, 0))
  expect_identical(got[3, ], plain_scores(3, 2, 0.5)[1, ])
  # An infinite count has a not-a-number dispersion score, stored as 0; the
  # other counts of the call are unaffected.
  got <- sb1(c(Inf, 5, -Inf), 2, 0.5)
  expect_identical(got[1, 2], 0)
  expect_true(is.nan(got[1, 1]))
  expect_identical(got[2, ], plain_scores(5, 2, 0.5)[1, ])
  expect_identical(got[3, ], plain_scores(-Inf, 2, 0.5)[1, ])  # empty sum: +Inf
  expect_identical(sb1(Inf, 2, 0.5)[1, 2], 0)
})

test_that("counts beyond the 32-bit term bound use the digamma closed form", {
  y <- c(2^31 + 1, 2^31 + 1.5, 3e9, 1e15)
  mu <- 2.5
  alpha <- 0.4
  got <- sb1(y, mu, alpha)
  expect_true(all(is.finite(got)))
  expect_identical(got[, 2], score_from_sum(y, closed_form_sum(y, alpha), mu, alpha))
  expect_identical(got[, 1], y / mu - (alpha * y + 1) / (alpha * mu + 1))
  # One count at a time takes the same path.
  expect_identical(sb1(3e9, mu, alpha)[1, ], got[3, ])
  whole <- c(3e9, 1e15)
  expect_close(got[3:4, 2], unname(ref_scores(whole, mu, alpha)[, "s2"]))
})
