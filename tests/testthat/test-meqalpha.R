# The robust dispersion function with the correction terms of each row
# supplied by the caller.

# Counts on rows whose means lie inside, below and above a general grid.
general_case <- function(seed = 11) {
  set.seed(seed)
  grid <- tab_grid(0.05, 2, 9, 0.5, 30, 12)
  mu <- c(runif(10, 0.6, 29), 0.2, 45, 0.5, 30)
  idx <- sample(length(mu), 60, replace = TRUE)
  y <- rnbinom(60, size = 2, mu = mu[idx])
  list(grid = grid, tables = robust_smooth_tables(grid), mu = mu, idx = idx, y = y,
       w = runif(60, 0.2, 3))
}

# ------------------------------------------------------------------ main paths

test_that("the terms that the table lookup returns give the same f as eqalpha, bit for bit", {
  k <- general_case()
  for (alpha in c(0.01, 0.3, 0.65, 1.3, 2, 4)) {
    rows <- robust_lookup_rows(alpha, k$mu, k$grid, k$tables)
    looked_up <- robust_eqalpha(alpha, k$y, k$mu, k$idx, k$grid, k$tables, k$w)$f
    supplied <- robust_output(robust_meqalpha(alpha, k$y, k$mu, k$idx, rows, k$w))
    expect_identical(supplied$value, looked_up)
    expect_identical(supplied$out, character(0))
  }
})

test_that("the sum equals the reference formed in R from the supplied terms", {
  k <- general_case(12)
  alpha <- 0.3
  rows <- robust_lookup_rows(alpha, k$mu, k$grid, k$tables)
  weights <- vapply(seq_along(k$y), function(i) {
    r <- k$idx[i]
    robust_ref_weight(plain_scores(k$y[i], k$mu[r], alpha)[1, ], rows$rc[r],
                      robust_row_amat(rows, r), c(rows$rv1[r], rows$rv2[r]))
  }, 0)
  expect_true(any(weights < 1) && any(weights == 1))
  expect_identical(robust_meqalpha(alpha, k$y, k$mu, k$idx, rows, k$w),
                   robust_ref_f(alpha, k$y, k$mu, k$idx, rows, k$w))
})

test_that("with unit weights the sum is the maximum-likelihood sum, bit for bit", {
  # Identity matrix, zero centring and a bound above every score norm: every
  # robustness weight is 1 and each term is the plain dispersion score.
  k <- general_case(13)
  nmu <- length(k$mu)
  rows <- list(rep(1e300, nmu), rep(1, nmu), rep(0, nmu), rep(0, nmu), rep(1, nmu),
               rep(0, nmu), rep(0, nmu))
  for (alpha in c(0.05, 0.5, 3)) {
    expect_identical(robust_meqalpha(alpha, k$y, k$mu, k$idx, rows),
                     eqalfaml(alpha, k$y, k$mu, k$idx))
    # With observation weights: sum_i w_i s2_i in observation order.
    weighted <- 0
    for (i in seq_along(k$y)) {
      weighted <- weighted + plain_scores(k$y[i], k$mu[k$idx[i]], alpha)[1, 2] * k$w[i]
    }
    expect_identical(robust_meqalpha(alpha, k$y, k$mu, k$idx, rows, k$w), weighted)
  }
})

test_that("arguments 7 to 14 have no effect, whatever they hold", {
  k <- general_case(14)
  alpha <- 0.65
  rows <- robust_lookup_rows(alpha, k$mu, k$grid, k$tables)
  f0 <- robust_meqalpha(alpha, k$y, k$mu, k$idx, rows, k$w)
  fillers <- list(
    list(alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0, na = 0L, mgrid = 0, nm = 0L),
    list(alo = k$grid$alo, ahi = k$grid$ahi, mlo = k$grid$mlo, mhi = k$grid$mhi,
         agrid = k$grid$agrid, na = k$grid$na, mgrid = k$grid$mgrid, nm = k$grid$nm),
    list(alo = numeric(0), ahi = integer(0), mlo = 1:7, mhi = runif(100), agrid = numeric(0),
         na = -5L, mgrid = rep(NaN, 3), nm = c(1L, 1L)),
    list(alo = Inf, ahi = -Inf, mlo = NA_real_, mhi = 1e300, agrid = matrix(1, 40, 40),
         na = NA_integer_, mgrid = 2^31, nm = .Machine$integer.max)
  )
  for (fl in fillers) {
    expect_identical(robust_meqalpha(alpha, k$y, k$mu, k$idx, rows, k$w, filler = fl), f0)
  }
})

test_that("rows far outside any grid are used as supplied, with no message", {
  mu <- c(1e-6, 1e6, 3)
  y <- c(0, 2e4, 4, 1, 0)
  idx <- c(1L, 2L, 3L, 2L, 1L)
  rows <- list(c(2, 0.5, 1), c(1, 0.001, 0.8), c(0.1, 0, 0), c(0, 0.2, -0.1), c(1, 2, 1.2),
               c(0, 0.1, 0.05), c(0.3, -0.2, 0.1))
  for (alpha in c(1e-4, 0.7, 50)) {
    res <- robust_output(robust_meqalpha(alpha, y, mu, idx, rows))
    expect_identical(res$out, character(0))
    expect_identical(res$value, robust_ref_f(alpha, y, mu, idx, rows))
  }
})

# ---------------------------------------------------------------------- errors

test_that("row indices outside 1..nmu and observations without rows are rejected", {
  mu <- c(2, 5)
  y <- c(1, 3, 0)
  rows <- rep(list(c(1, 1)), 7)
  label <- "MEQALPHA"
  for (idx in list(c(1L, 3L, 1L), c(0L, 1L, 2L), c(2L, 2L, -1L), c(1L, NA, 2L))) {
    robust_expect_input_error(robust_meqalpha(0.5, y, mu, idx, rows), label)
  }
  robust_expect_input_error(robust_meqalpha(0.5, y, mu, c(1L, 1L, 1L), rows, nmu = 0L), label)
  robust_expect_input_error(robust_meqalpha(0.5, y, mu, c(1L, 1L, 1L), rows, nmu = -3L), label)
})

# ------------------------------------------------------------------ edge cases

test_that("n = 0 gives f = 0, also with no rows and empty term vectors", {
  rows <- rep(list(c(1, 1)), 7)
  expect_identical(robust_meqalpha(0.5, 3, c(2, 5), 1L, rows, n = 0L, f = 17), 0)
  empty <- rep(list(numeric(0)), 7)
  expect_identical(robust_meqalpha(0.5, 3, 2, 1L, empty, n = 0L, nmu = 0L, f = 17), 0)
})

test_that("the weight rules for a zero norm and a zero bound, row by row", {
  alpha <- 0.4
  mu <- c(3, 6, 9)
  # Row 1: zero matrix, positive bound (infinite ratio); row 2: zero matrix,
  # zero bound (0/0); row 3: identity, zero bound (ratio 0).
  rows <- list(c(0.5, 0, 0), c(0, 0, 1), c(0, 0, 0), c(0, 0, 0), c(0, 0, 1),
               c(0.1, 0.2, 0.3), c(-0.05, 0.15, 0.25))
  weight_of_row <- c(1, 1, 0)
  y <- c(4, 0, 11, 7, 2, 1)
  idx <- c(1L, 3L, 2L, 3L, 1L, 2L)
  w <- c(1, 2, 0.5, 3, 1.5, 1)
  expected <- 0
  for (i in seq_along(y)) {
    r <- idx[i]
    d2 <- plain_scores(y[i], mu[r], alpha)[1, 2] - rows[[7]][r]
    expected <- expected + d2 * (weight_of_row[r] * w[i])
  }
  expect_identical(robust_meqalpha(alpha, y, mu, idx, rows, w), expected)
  # The observations of row 3 add nothing.
  keep <- idx != 3L
  expect_identical(robust_meqalpha(alpha, y[keep], mu, idx[keep], rows, w[keep]), expected)
})

test_that("a dispersion score within the tolerance adds -avec(2) * weight * w", {
  # y = 0 at a tiny mean: the dispersion score is about -2e-40 and stored as 0.
  alpha <- 0.5
  mu <- 1e-40
  s <- sb1(0, mu, alpha)[1, ]
  expect_identical(s[2], 0)
  v <- c(0.125, 0.25)
  for (bound in c(1e300, 0.5)) {
    rows <- list(bound, 1, 0, 0, 1, v[1], v[2])
    weight <- robust_ref_weight(s, bound, c(1, 0, 0, 1), v)
    expect_identical(robust_meqalpha(alpha, 0, mu, 1L, rows, 2), (0 - v[2]) * (weight * 2))
  }
})
