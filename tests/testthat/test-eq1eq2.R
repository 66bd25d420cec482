# The joint robust estimating equations for the mean at one dispersion, with
# the per-observation weights, row values and difference quotients along the
# mean.

joint_outputs <- c("wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt")

# Rows inside, below, above and on the upper bound of the mean range of the
# dyadic grid and one on an interior node, with observations that share rows.
joint_case <- function() {
  list(grid = robust_dyadic_grid(), tables = robust_dyadic_tables(),
       mu = c(2, 4.5, 7.25, 0.5, 14, 9.5, 11, 5),
       fac = c(1, 0.5, 2, 1.5, 0.75, 1.25, 2, 0.5), aux = c(10, 20, 30, 40, 50, 60, 70, 80),
       y = c(0, 1, 3, 8, 12, 2, 5, 20, 0, 6, 3, 1, 9, 4),
       idx = c(1L, 2L, 3L, 4L, 5L, 6L, 1L, 2L, 3L, 4L, 5L, 3L, 7L, 8L),
       x = c(1, -2, 0.5, 3, 1, 0.25, -1, 2, 1.5, -0.5, 4, 1, 2, -1),
       w = c(1, 0.5, 2, 1.25, 1, 0.75, 1, 3, 1, 2, 0.5, 1, 1.5, 1))
}

joint_call <- function(k, alpha, ...) {
  joint_eq1eq2(alpha, k$x, k$y, k$mu, k$fac, k$aux, k$idx, k$grid, k$tables, k$w, ...)
}

# ------------------------------------------------------------------ main paths

test_that("every output equals the equations formed in R from the scores and the tables", {
  k <- joint_case()
  for (alpha in c(0.625, 0.125, 2)) {
    res <- joint_call(k, alpha)
    ref <- joint_ref(alpha, k$x, k$y, k$mu, k$fac, k$aux, k$idx, k$grid, robust_dyadic_affine,
                     k$w)
    expect_identical(res[names(ref)], ref)
  }
  # The fixture has weights below 1 and weight quotients that are not 0.
  res <- joint_call(k, 0.625)
  expect_true(any(res$wt < 1) && any(res$wt == 1))
  expect_true(any(res$dwt != 0))
})

test_that("the row values are copied through idx, shared rows share them", {
  k <- joint_case()
  res <- joint_call(k, 0.625)
  expect_identical(res$muo, k$mu[k$idx])
  expect_identical(res$faco, k$fac[k$idx])
  expect_identical(res$auxo, k$aux[k$idx])
  # Observations 3, 9 and 12 share row 3; 3 and 11 have the same count.
  expect_identical(res$ctr1[c(9, 12)], rep(res$ctr1[3], 2))
  expect_identical(res$dctr1[c(9, 12)], rep(res$dctr1[3], 2))
  same <- joint_eq1eq2(0.625, c(1, 1), c(3, 3), k$mu, k$fac, k$aux, c(3L, 3L), k$grid, k$tables)
  expect_identical(same$wt[2], same$wt[1])
  expect_identical(same$dwt[2], same$dwt[1])
})

test_that("constant tables give the constant centring, no slope, and sums of plain terms", {
  # Bound, matrix and centring constant over the grid: every row has the same
  # terms, inside or outside the grid.
  g <- robust_dyadic_grid()
  v <- c(-0.125, 0.0625)
  amat <- c(1.5, -0.25, 0.5, 1.25)  # storage order (1,1), (2,1), (1,2), (2,2)
  bound <- 0.875
  tb <- robust_tables(g, tc = bound, tm11 = amat[1], tm12 = amat[3], tm21 = amat[2],
                      tm22 = amat[4], tv1 = v[1], tv2 = v[2])
  mu <- c(0.5, 3, 6.5, 11, 15)
  y <- c(0, 4, 1, 9, 2, 17, 3)
  idx <- c(1L, 2L, 3L, 4L, 5L, 2L, 3L)
  x <- c(0.5, 1, -1, 2, 1, 3, -0.5)
  w <- c(1, 2, 1, 0.5, 1, 1, 1.5)
  fac <- c(1, 2, 0.5, 1, 3)
  for (alpha in c(0.125, 0.75, 1.3125, 2)) {
    res <- joint_eq1eq2(alpha, x, y, mu, fac, -fac, idx, g, tb, w)
    expect_identical(res$ctr1, rep(v[1], length(y)))
    expect_identical(res$dctr1, rep(0, length(y)))
    eq1 <- 0
    eq2 <- 0
    for (i in seq_along(y)) {
      s <- sb1(y[i], mu[idx[i]], alpha)[1, ]
      t <- (robust_ref_weight(s, bound, amat, v) * w[i]) * (s[1] - v[1])
      eq1 <- eq1 + (x[i] * t) * fac[idx[i]]
      eq2 <- eq2 + t * fac[idx[i]]
    }
    expect_identical(res$eq1, eq1)
    expect_identical(res$eq2, eq2)
  }
  # On a grid whose interpolation rounds, the constants hold to rounding.
  g2 <- tab_grid(0.05, 2, 9, 0.5, 30, 12)
  tb2 <- robust_tables(g2, tc = bound, tm11 = 1, tv1 = -0.37, tv2 = 0.11)
  res2 <- joint_eq1eq2(0.7311, x, y, c(1.7, 5.3, 13.9, 22.1, 29.3), fac, fac, idx, g2, tb2, w)
  expect_equal(res2$ctr1, rep(-0.37, length(y)), tolerance = 4 * .Machine$double.eps)
  expect_true(all(abs(res2$dctr1) < 1e-14))
})

test_that("against a table of avec(1) affine in the mean the quotient is the slope", {
  g <- tab_grid(0.05, 2, 9, 0.5, 30, 12)
  slope <- 0.07
  tb <- robust_tables(g, tc = 0.9, tv1 = function(a, m) 0.3 - 0.2 * a + slope * m, tv2 = 0.05)
  mu <- c(0.2, 0.5, 3.3, 14.15, 29.9, 30, 42)
  y <- c(2, 0, 5, 11, 1, 30, 7)
  idx <- seq_along(y)
  for (alpha in c(0.01, 0.35, 1.7, 2, 3.5)) {
    res <- joint_eq1eq2(alpha, rep(1, 7), y, mu, rep(1, 7), rep(0, 7), idx, g, tb)
    expect_equal(res$dctr1, rep(slope, 7), tolerance = 1e-12)
  }
})

test_that("stat is the status of the last row, the warning carries the largest", {
  k <- joint_case()
  # alpha, means, expected stat, expected largest status (0: no warning)
  cases <- list(
    list(alpha = 0.625, mu = c(2, 4.5, 9.5), stat = 0L, smax = 0L),
    list(alpha = 0.625, mu = 14, stat = 4L, smax = 4L),
    list(alpha = 0.625, mu = c(14, 0.5, 4.5), stat = 0L, smax = 4L),
    list(alpha = 0.125, mu = c(2, 4.5, 9.5), stat = 1L, smax = 1L),
    list(alpha = 2, mu = c(4.5, 0.5), stat = 3L, smax = 3L),
    list(alpha = 2, mu = c(2, 9.5), stat = 2L, smax = 2L)
  )
  y <- c(3, 0, 7, 1)
  for (cs in cases) {
    nmu <- length(cs$mu)
    idx <- rep_len(seq_len(nmu), length(y))
    run <- function(iwarn) {
      robust_output(joint_eq1eq2(cs$alpha, c(1, 2, 3, 4), y, cs$mu, rep(1, nmu), rep(0, nmu),
                                 idx, k$grid, k$tables, iwarn = iwarn))
    }
    silent <- run(0L)
    expect_identical(silent$out, character(0))
    expect_identical(silent$value$stat, cs$stat)
    expected <- character(0)
    if (cs$smax != 0L) expected <- robust_warning_lines(400L + cs$smax, "FTITAABN")
    for (iwarn in c(1L, 3L)) {
      loud <- run(iwarn)
      expect_identical(loud$out, expected)
      expect_identical(loud$value, silent$value)
    }
  }
})

# ---------------------------------------------------------------------- errors

test_that("row indices and grids that break the preconditions are rejected", {
  k <- joint_case()
  # A mean above the grid with iwarn = 1: a lookup made before the check would
  # print a warning first.
  mu <- c(k$mu, 40)
  fac <- c(k$fac, 1)
  aux <- c(k$aux, 1)
  run <- function(idx = k$idx, grid = k$grid, tables = k$tables, nmu = length(mu)) {
    joint_eq1eq2(0.625, k$x, k$y, mu, fac, aux, idx, grid, tables, k$w, iwarn = 1L, nmu = nmu)
  }
  label <- "EQ1EQ2  "
  robust_expect_input_error(run(idx = replace(k$idx, 4, 10L)), label)
  robust_expect_input_error(run(idx = replace(k$idx, 1, 0L)), label)
  robust_expect_input_error(run(idx = replace(k$idx, 14, NA_integer_)), label)
  robust_expect_input_error(run(nmu = 0L), label)
  robust_expect_bad_grids(run, k$grid, k$tables, label,
                          list(list(ahi = 0.25), list(mlo = 20), list(mlo = NaN)))
})

# ------------------------------------------------------------------ edge cases

test_that("n = 0 leaves the per-observation outputs untouched, rows are still warned about", {
  k <- joint_case()
  res <- robust_output(joint_eq1eq2(0.625, k$x, k$y, c(4.5, 40), c(1, 1), c(1, 1), k$idx,
                                    k$grid, k$tables, iwarn = 1L, n = 0L, fill = -123.25,
                                    eq = 17))
  for (nm in joint_outputs) expect_identical(res$value[[nm]], rep(-123.25, length(k$y)))
  expect_identical(res$value[c("eq1", "eq2", "stat")], list(eq1 = 0, eq2 = 0, stat = 4L))
  expect_identical(res$out, robust_warning_lines(404L, "FTITAABN"))
})

test_that("nmu = n = 0 looks nothing up: stat unchanged, sums 0, no warning", {
  k <- joint_case()
  bad_grid <- modifyList(k$grid, list(alo = 3))
  res <- robust_output(joint_eq1eq2(0.01, 1, 1, 40, 1, 1, 1L, bad_grid, k$tables, iwarn = 1L,
                                    n = 0L, nmu = 0L, eq = 17, stat = -7L))
  expect_identical(res$value[c("eq1", "eq2", "stat")], list(eq1 = 0, eq2 = 0, stat = -7L))
  expect_identical(res$value$wt, -123.25)
  expect_identical(res$out, character(0))
})

test_that("the weight rules for a zero norm and a zero bound", {
  g <- robust_dyadic_grid()
  alpha <- 0.625
  y <- c(9, 0, 4)
  mu <- c(4.5, 4.5, 4.5)
  idx <- 1:3
  v1 <- 0.25
  one <- function(tc, m) {
    tb <- robust_tables(g, tc = tc, tm11 = m, tm12 = 0, tm21 = 0, tm22 = m, tv1 = v1, tv2 = 0.125)
    joint_eq1eq2(alpha, c(2, 1, 3), y, mu, c(1, 1, 1), c(0, 0, 0), idx, g, tb)
  }
  # A zero matrix: zero norm, weight 1 with a positive or a zero bound.
  for (tc in c(0.5, 0)) {
    res <- one(tc, 0)
    expect_identical(res$wt, rep(1, 3))
    expect_identical(res$dwt, rep(0, 3))
  }
  # A zero bound with a positive norm: weight 0, and nothing is added.
  res <- one(0, 1)
  expect_identical(res$wt, rep(0, 3))
  expect_identical(res[c("eq1", "eq2")], list(eq1 = 0, eq2 = 0))
  # ... also inside a sum: a row whose bound is 0 (means up to 3) beside rows
  # whose bound is positive.
  tb <- robust_tables(g, tc = function(a, m) ifelse(m <= 3, 0, 1), tv1 = v1, tv2 = 0.125)
  mu2 <- c(2, 7)
  yy <- c(7, 3, 0, 12)
  xx <- c(1, 2, 3, 4)
  all_obs <- joint_eq1eq2(alpha, xx, yy, mu2, c(1, 1), c(0, 0), c(1L, 2L, 1L, 2L), g, tb)
  kept <- joint_eq1eq2(alpha, xx[c(2, 4)], yy[c(2, 4)], mu2, c(1, 1), c(0, 0), c(2L, 2L), g, tb)
  expect_identical(all_obs$wt[c(1, 3)], c(0, 0))
  expect_identical(all_obs[c("eq1", "eq2")], kept[c("eq1", "eq2")])
})

test_that("weights of 1 at both nodes give a zero weight quotient", {
  # Identity, zero centring and a bound above every score norm.
  g <- robust_dyadic_grid()
  res <- joint_eq1eq2(0.5, rep(1, 6), c(0, 1, 5, 40, 3, 2), c(0.5, 4.5, 10, 14), rep(1, 4),
                      rep(0, 4), c(1L, 2L, 3L, 4L, 2L, 3L), g, robust_tables(g))
  expect_identical(res$wt, rep(1, 6))
  expect_identical(res$dwt, rep(0, 6))
})

test_that("w = 0 or fac = 0 adds exactly 0, while wt and dwt are still written", {
  k <- joint_case()
  base <- joint_call(k, 0.625)
  # Observation 4 gets w = 0; row 5 (observations 5 and 11) gets fac = 0.
  k0 <- k
  k0$w[4] <- 0
  k0$fac[5] <- 0
  zeroed <- joint_call(k0, 0.625)
  expect_identical(zeroed[c("wt", "dwt", "ctr1", "dctr1")], base[c("wt", "dwt", "ctr1", "dctr1")])
  keep <- -c(4, 5, 11)
  kept <- joint_eq1eq2(0.625, k$x[keep], k$y[keep], k$mu, k$fac, k$aux, k$idx[keep], k$grid,
                       k$tables, k$w[keep])
  expect_identical(zeroed[c("eq1", "eq2")], kept[c("eq1", "eq2")])
})
