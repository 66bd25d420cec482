# ddnbinom_ and dqnbinom_: R's negative binomial mass and quantile, by reference.
# R reads the most negative int, -2147483648, as NA_integer_.

int_min <- NA_integer_

# ---- main paths -------------------------------------------------------------

test_that("the mass is R's dnbinom, with the log flag passed through", {
  grid <- expand.grid(x = c(0, 1, 3, 17, 250), size = c(0.2, 1, 2.5, 40),
                      prob = c(0.01, 0.3, 0.5, 0.97), logd = c(0L, 1L))
  for (k in seq_len(nrow(grid))) {
    g <- grid[k, ]
    expect_identical(ddnbinom(g$x, g$size, g$prob, g$logd),
                     dnbinom(g$x, g$size, g$prob, log = g$logd != 0L),
                     info = sprintf("x %g, size %g, prob %g, log %d", g$x, g$size, g$prob, g$logd))
  }
})

test_that("in the mean-dispersion model the mass is dnbinom(size = 1/alpha, mu = mu)", {
  mu <- 3.5
  alpha <- 0.6
  x <- 0:12
  got <- vapply(x, function(xi) ddnbinom(xi, 1 / alpha, 1 / (1 + alpha * mu)), 0)
  expect_close(got, dnbinom(x, size = 1 / alpha, mu = mu))
})

test_that("the quantile is R's qnbinom as an integer, with both flags passed through", {
  grid <- expand.grid(p = c(0, 1e-6, 0.05, 0.5, 0.8, 0.999), size = c(0.3, 2, 25),
                      prob = c(0.02, 0.4, 0.9), lower = c(0L, 1L), logp = c(0L, 1L))
  for (k in seq_len(nrow(grid))) {
    g <- grid[k, ]
    p <- if (g$logp != 0L) log(g$p) else g$p
    host <- qnbinom(p, g$size, g$prob, lower.tail = g$lower != 0L, log.p = g$logp != 0L)
    expected <- if (is.finite(host)) as.integer(host) else int_min
    expect_identical(dqnbinom(p, g$size, g$prob, g$lower, g$logp), expected,
                     info = sprintf("p %g, size %g, prob %g, lower %d, logp %d",
                                    g$p, g$size, g$prob, g$lower, g$logp))
  }
})

# ---- errors -----------------------------------------------------------------
# None of the wrappers' own: R's domain errors come back as its NaN, below.

# ---- edge cases -------------------------------------------------------------

test_that("a quantile that is infinite or not a number gives the most negative int", {
  expect_identical(dqnbinom(1, 2, 0.3), int_min)                        # lower tail, p = 1
  expect_identical(dqnbinom(0, 2, 0.3, lower = 0L), int_min)            # upper tail, p = 0
  expect_identical(dqnbinom(0, 2, 0.3, logp = 1L), int_min)             # log(p) = 0
  expect_identical(dqnbinom(NaN, 2, 0.3), int_min)
  expect_identical(dqnbinom(NA, 2, 0.3), int_min)
  expect_identical(dqnbinom(0.5, NaN, 0.3), int_min)
  expect_identical(dqnbinom(1.5, 2, 0.3), int_min)                      # outside [0, 1]
  expect_true(is.nan(suppressWarnings(qnbinom(1.5, 2, 0.3))))
})

test_that("quantiles near and beyond the int range", {
  # A large quantile that still fits is converted exactly ...
  host <- qnbinom(1 - 1e-12, 1e-2, 1e-8)
  expect_true(host > 2e9 && host <= .Machine$integer.max)
  expect_identical(dqnbinom(1 - 1e-12, 1e-2, 1e-8), as.integer(host))
  # ... one beyond 2^31 - 1 does not fit.
  expect_true(qnbinom(0.999, 0.5, 1e-9) > .Machine$integer.max)
  expect_identical(dqnbinom(0.999, 0.5, 1e-9), int_min)
})

test_that("the mass passes R's special values through", {
  expect_identical(ddnbinom(3, 2, 1), dnbinom(3, 2, 1))
  expect_identical(ddnbinom(0, 2, 1, 1L), dnbinom(0, 2, 1, log = TRUE))
  expect_identical(ddnbinom(-1, 2, 0.3), 0)
  expect_identical(ddnbinom(-1, 2, 0.3, 1L), -Inf)
  expect_identical(ddnbinom(Inf, 2, 0.3), dnbinom(Inf, 2, 0.3))
  expect_true(is.nan(ddnbinom(NaN, 2, 0.3)))
  expect_true(is.nan(ddnbinom(3, 2, 1.5)))
  # A non-zero flag other than 1 still asks the host for the logarithm.
  expect_identical(ddnbinom(3, 2, 0.3, 2L), dnbinom(3, 2, 0.3, log = TRUE))
  expect_identical(ddnbinom(3, 2, 0.3, -1L), dnbinom(3, 2, 0.3, log = TRUE))
  # A non-integer x: the host warns and gives 0, as at R level.
  expect_warning(d <- ddnbinom(2.5, 2, 0.3), "non-integer")
  expect_identical(d, 0)
})
