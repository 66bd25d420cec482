# The robust dispersion function with the correction terms of each row of
# means interpolated from the tables.

# A small fixture on the dyadic grid: four rows inside the grid, eight
# observations, weights below and at 1.
small_case <- function() {
  list(grid = robust_dyadic_grid(), tables = robust_dyadic_tables(),
       alpha = 0.625, mu = c(2, 4.5, 7.25, 9.5), y = c(0, 1, 3, 8, 12, 2, 5, 20),
       idx = c(1L, 2L, 3L, 4L, 1L, 2L, 3L, 4L), w = c(1, 0.5, 2, 1.25, 1, 0.75, 1, 3))
}

# Constant tables on the dyadic grid, for one-row cases.
constant_tables <- function(tc, m11 = 1, m12 = 0, m21 = 0, m22 = 1, v1 = 0, v2 = 0) {
  robust_tables(robust_dyadic_grid(), tc = tc, tm11 = m11, tm12 = m12, tm21 = m21, tm22 = m22,
                tv1 = v1, tv2 = v2)
}

# ------------------------------------------------------------------ main paths

test_that("a small case equals the sum formed in R from scores, table terms and weights", {
  k <- small_case()
  rows <- robust_affine_terms(robust_dyadic_affine, k$grid, k$mu, k$alpha)
  # The lookup interpolates the affine tables exactly at these points.
  expect_identical(unname(robust_lookup_rows(k$alpha, k$mu, k$grid, k$tables)), unname(rows))
  weights <- vapply(seq_along(k$y), function(i) {
    r <- k$idx[i]
    robust_ref_weight(plain_scores(k$y[i], k$mu[r], k$alpha)[1, ], rows$tc[r],
                      robust_row_amat(rows, r), c(rows$tv1[r], rows$tv2[r]))
  }, 0)
  expect_true(any(weights < 1) && any(weights == 1))

  res <- robust_eqalpha(k$alpha, k$y, k$mu, k$idx, k$grid, k$tables, k$w)
  expect_identical(res$f, robust_ref_f(k$alpha, k$y, k$mu, k$idx, rows, k$w))
  expect_close(res$f, robust_ref_f(k$alpha, k$y, k$mu, k$idx, rows, k$w, scores = ref_scores))
  expect_identical(res$stat, 0L)
})

test_that("stat is the status of the last row, the warning carries the largest", {
  g <- robust_dyadic_grid()
  tb <- robust_dyadic_tables(g)
  y <- c(3, 0, 7, 1)
  # alpha, means, expected stat, expected largest status (0: no warning)
  cases <- list(
    list(alpha = 0.625, mu = 4.5, stat = 0L, smax = 0L),
    list(alpha = 0.625, mu = 20, stat = 4L, smax = 4L),
    list(alpha = 0.625, mu = c(20, 0.5, 4.5), stat = 0L, smax = 4L),
    list(alpha = 0.625, mu = c(4.5, 0.5), stat = 3L, smax = 3L),
    list(alpha = 0.125, mu = c(2, 4.5, 9.5), stat = 1L, smax = 1L),
    list(alpha = 3, mu = c(2, 9.5), stat = 2L, smax = 2L),
    list(alpha = 0.125, mu = c(20, 4.5), stat = 1L, smax = 4L),
    list(alpha = 3, mu = 0.5, stat = 3L, smax = 3L)
  )
  for (cs in cases) {
    idx <- rep_len(seq_along(cs$mu), length(y))
    silent <- robust_output(robust_eqalpha(cs$alpha, y, cs$mu, idx, g, tb, iwarn = 0L))
    expect_identical(silent$out, character(0))
    expect_identical(silent$value$stat, cs$stat)
    expected <- character(0)
    if (cs$smax != 0L) expected <- robust_warning_lines(400L + cs$smax, "FTITAAB ")
    for (iwarn in c(1L, 2L, -1L)) {
      loud <- robust_output(robust_eqalpha(cs$alpha, y, cs$mu, idx, g, tb, iwarn = iwarn))
      expect_identical(loud$out, expected)
      # The warning changes none of the results.
      expect_identical(loud$value, silent$value)
    }
  }
})

test_that("a row that no observation uses is still looked up and can raise the warning", {
  g <- robust_dyadic_grid()
  tb <- robust_dyadic_tables(g)
  y <- c(2, 5, 1)
  idx <- c(1L, 2L, 1L)
  used <- robust_output(robust_eqalpha(0.625, y, c(3, 6), idx, g, tb, iwarn = 1L))
  extra <- robust_output(robust_eqalpha(0.625, y, c(3, 6, 30), idx, g, tb, iwarn = 1L))
  expect_identical(used$out, character(0))
  expect_identical(extra$out, robust_warning_lines(404L, "FTITAAB "))
  expect_identical(extra$value$f, used$value$f)
  expect_identical(extra$value$stat, 4L)
})

test_that("observations that share a row share its terms, wherever the row lies", {
  # Constant tables give every row the same terms, inside or outside the
  # grid; the location still sets stat.
  tb <- constant_tables(tc = 0.75, m11 = 1.5, m12 = 0.25, m21 = -0.5, m22 = 1.25, v1 = 0.125,
                        v2 = -0.0625)
  g <- robust_dyadic_grid()
  rows <- list(rep(0.75, 3), rep(1.5, 3), rep(0.25, 3), rep(-0.5, 3), rep(1.25, 3),
               rep(0.125, 3), rep(-0.0625, 3))
  mu <- c(0.5, 4, 30)
  y <- c(4, 0, 9, 2, 4, 13)
  idx <- c(1L, 2L, 3L, 3L, 1L, 2L)
  for (alpha in c(0.125, 0.5, 2.5)) {
    res <- robust_eqalpha(alpha, y, mu, idx, g, tb)
    expect_identical(res$f, robust_ref_f(alpha, y, mu, idx, rows))
    expect_identical(res$stat, 4L)
  }
})

# ---------------------------------------------------------------------- errors

test_that("row indices and grids that break the preconditions are rejected", {
  g <- robust_dyadic_grid()
  tb <- robust_dyadic_tables(g)
  # Means outside the grid with iwarn = 1: a lookup made before the check
  # would print a warning first.
  mu <- c(30, 0.5)
  y <- c(1, 4, 2)
  run <- function(idx = c(1L, 2L, 1L), grid = g, tables = tb, n = length(y), nmu = length(mu))
    robust_eqalpha(0.625, y, mu, idx, grid, tables, iwarn = 1L, n = n, nmu = nmu)
  label <- "EQALPHA "
  robust_expect_input_error(run(idx = c(1L, 3L, 1L)), label)
  robust_expect_input_error(run(idx = c(0L, 1L, 1L)), label)
  robust_expect_input_error(run(idx = c(1L, 1L, -2L)), label)
  robust_expect_input_error(run(idx = c(1L, NA, 1L)), label)
  robust_expect_input_error(run(nmu = 0L), label)
  robust_expect_input_error(run(nmu = -1L), label)

  # One node on an axis (the bounds stay ordered), or bounds not ordered.
  robust_expect_bad_grids(run, g, tb, label,
                          list(list(alo = 2), list(ahi = g$alo), list(mlo = 12),
                               list(mhi = g$mlo), list(alo = NaN), list(mhi = NaN)))
})

test_that("with no rows the grid is not checked", {
  g <- modifyList(robust_dyadic_grid(), list(alo = 2, ahi = 1))
  res <- robust_output(robust_eqalpha(0.5, 0, 0, 1L, g, robust_dyadic_tables(), iwarn = 1L,
                                      n = 0L, nmu = 0L))
  expect_identical(res$value, list(f = 0, stat = -7L))
  expect_identical(res$out, character(0))
})

# ------------------------------------------------------------------ edge cases

test_that("n = 0 gives f = 0 while the rows are still looked up and warned about", {
  g <- robust_dyadic_grid()
  tb <- robust_dyadic_tables(g)
  res <- robust_output(robust_eqalpha(0.625, 5, c(4.5, 40), 1L, g, tb, iwarn = 1L, n = 0L,
                                      f = 17))
  expect_identical(res$value, list(f = 0, stat = 4L))
  expect_identical(res$out, robust_warning_lines(404L, "FTITAAB "))
})

test_that("nmu = n = 0 looks nothing up: stat unchanged, f = 0, no warning", {
  g <- robust_dyadic_grid()
  res <- robust_output(robust_eqalpha(0.01, 5, 40, 1L, g, robust_dyadic_tables(g), iwarn = 1L,
                                      n = 0L, nmu = 0L, f = 17, stat = -7L))
  expect_identical(res$value, list(f = 0, stat = -7L))
  expect_identical(res$out, character(0))
})

test_that("the weight rules for a zero norm and a zero bound", {
  alpha <- 0.625
  mu <- 4.5
  y <- 9
  w <- 1.5
  s <- plain_scores(y, mu, alpha)[1, ]
  v2 <- 0.125
  adds_d2 <- (s[2] - v2) * (1 * w)
  # A zero matrix gives a zero norm: with a positive bound the ratio is
  # infinite, with a zero bound it is 0/0; both give the weight 1.
  zero_norm_pos <- constant_tables(tc = 0.5, m11 = 0, m12 = 0, m21 = 0, m22 = 0, v1 = 0.25,
                                   v2 = v2)
  zero_norm_zero <- constant_tables(tc = 0, m11 = 0, m12 = 0, m21 = 0, m22 = 0, v1 = 0.25,
                                    v2 = v2)
  g <- robust_dyadic_grid()
  expect_identical(robust_eqalpha(alpha, y, mu, 1L, g, zero_norm_pos, w)$f, adds_d2)
  expect_identical(robust_eqalpha(alpha, y, mu, 1L, g, zero_norm_zero, w)$f, adds_d2)

  # A zero bound with a positive norm gives the weight 0: the observation adds
  # nothing to the sum of the others. The bound is 0 on the first two mean
  # columns (means up to 3) and 1 elsewhere.
  tb <- robust_tables(g, tc = function(a, m) ifelse(m <= 3, 0, 1), tm11 = 1, tm22 = 1,
                      tv1 = 0.25, tv2 = v2)
  mu2 <- c(2, 9)
  y2 <- c(7, 3, 0, 12)
  all_obs <- robust_eqalpha(alpha, y2, mu2, c(1L, 2L, 1L, 2L), g, tb)$f
  kept <- robust_eqalpha(alpha, y2[c(2, 4)], mu2, c(2L, 2L), g, tb)$f
  expect_identical(all_obs, kept)
  expect_identical(robust_eqalpha(alpha, y2[c(1, 3)], mu2, c(1L, 1L), g, tb)$f, 0)
})

test_that("a dispersion score within the tolerance adds -avec(2) * weight * w", {
  # y = 0 at a tiny mean: u rounds to 1, so s2 = -(1/alpha) mu, far below the
  # tolerance, and sb1 stores 0.
  alpha <- 0.5
  mu <- 1e-40
  y <- 0
  expect_identical(sb1(y, mu, alpha)[1, 2], 0)
  expect_identical(sb1(y, mu, alpha, tol = -1)[1, 2], -2e-40)
  s <- sb1(y, mu, alpha)[1, ]
  w <- 2
  v <- c(0.125, 0.25)
  g <- robust_dyadic_grid()
  for (tc in c(1e300, 0.5)) {
    # The mean lies below the grid; constant tables give their constants there.
    tb <- constant_tables(tc = tc, v1 = v[1], v2 = v[2])
    weight <- robust_ref_weight(s, tc, c(1, 0, 0, 1), v)
    res <- robust_eqalpha(alpha, y, mu, 1L, g, tb, w)
    expect_identical(res$f, (0 - v[2]) * (weight * w))
    expect_identical(res$stat, 3L)
  }
})
