# ftitaab: the seven correction terms at a point, from one location and seven
# bilinear lookups.

clamp <- function(v, lo, hi) min(max(v, lo), hi)

# The affine tables continued as constants beyond the grid.
affine_terms <- function(grid, pt) {
  mu <- clamp(pt[1], grid$mlo, grid$mhi)
  alpha <- clamp(pt[2], grid$alo, grid$ahi)
  vapply(seq_along(tab_names), function(k) tab_affine_value(k, alpha, mu), 0)
}

terms_of <- function(res) tab_in_table_order(res$c, res$amat, res$avec)

# Dyadic points inside, on the bounds and outside one or both ranges.
dyadic_points <- list(c(4.25, 1.375), c(1, 0.5), c(9, 2.5), c(6.5, 0.5), c(3, 2.25),
                      c(0.5, 1.125), c(12, 0.75), c(5.5, 0.125), c(2.5, 4),
                      c(-2, -1), c(16, 0.25), c(0, 3.5), c(10, 8))

# ---- main paths ------------------------------------------------------------

test_that("amat is stored column by column: tm12 fills slot 3 and tm21 slot 2", {
  grid <- tab_dyadic_grid()
  tabs <- tab_affine(grid)
  tabs$tm12[] <- 5
  tabs$tm21[] <- 7
  for (pt in dyadic_points) {
    res <- ftitaab_terms(pt, grid, tabs)
    plane <- affine_terms(grid, pt)
    expect_identical(res$amat, c(plane[2], 7, 5, plane[5]))
    expect_identical(res$c, plane[1])
    expect_identical(res$avec, plane[6:7])
  }
})

test_that("affine tables give the plane inside and its edge continuation outside", {
  grid <- tab_dyadic_grid()
  tabs <- tab_affine(grid)
  for (pt in dyadic_points) {
    expect_identical(terms_of(ftitaab_terms(pt, grid, tabs)), affine_terms(grid, pt))
  }
  set.seed(7)
  for (r in 1:40) {
    pt <- c(runif(1, -2, 12), runif(1, 0, 3))
    expect_equal(terms_of(ftitaab_terms(pt, grid, tabs)), affine_terms(grid, pt),
                 tolerance = 1e-13)
  }
})

test_that("the terms are those of seven single-table lookups in the located cell", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    tabs <- tab_random(grid, 20 + i)
    pt <- c(case$mu, case$alpha)
    res <- ftitaab_terms(pt, grid, tabs)
    expect_identical(terms_of(res), unname(ftitp1_set(pt, tabs, tab_case_cell(case), grid)),
                     label = paste(case$grid, case$what))
    expect_identical(res$stat, case$stat, label = paste(case$grid, case$what))
  }
})

test_that("a point outside both ranges gets the corner value of every table", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 8)
  corners <- list(list(c(0, 1), c(1, 1), 3L), list(c(2, 1), c(1, 9), 4L),
                  list(c(0, 5), c(6, 1), 3L), list(c(2, 5), c(6, 9), 4L))
  for (k in corners) {
    res <- ftitaab_terms(k[[1]], grid, tabs)
    want <- vapply(tabs, function(t) t[k[[2]][1], k[[2]][2]], 0)
    expect_identical(terms_of(res), unname(want))
    expect_identical(res$stat, k[[3]])
  }
})

test_that("constant tables return their constants outside the grid, bit for bit", {
  grid <- tab_dyadic_grid()
  values <- c(0.1, 1 / 3, 0.7, 2.5e-7, -4.1, 1e300, pi)
  tabs <- tab_constant(grid, values)
  set.seed(8)
  for (r in 1:50) {
    side <- sample(3, 1)
    mu <- if (side == 2) runif(1, 1, 9) else sample(c(-1, 1), 1) * runif(1, 9.5, 20)
    alpha <- if (side == 3) runif(1, 0.5, 2.5) else sample(c(0.5 - runif(1), 2.5 + runif(1)), 1)
    expect_identical(terms_of(ftitaab_terms(c(mu, alpha), grid, tabs)), values)
  }
})

test_that("constant tables return their constants inside the grid, up to the last bit", {
  # The bilinear sum of four products divided by the cell area gives a
  # constant back to within rounding, not always exactly.
  grid <- tab_dyadic_grid()
  res <- ftitaab_terms(c(5.1, 0.7), grid, tab_constant(grid, rep(0.3, 7)))
  expect_equal(terms_of(res), rep(0.3, 7), tolerance = 4 * .Machine$double.eps)
  values <- c(0.1, 1 / 3, 0.7, 2.5e-7, -4.1, 1e300, pi)
  tabs <- tab_constant(grid, values)
  set.seed(9)
  for (r in 1:200) {
    pt <- c(runif(1, 1, 9), runif(1, 0.5, 2.5))
    got <- terms_of(ftitaab_terms(pt, grid, tabs))
    expect_true(all(abs(got - values) <= 4 * .Machine$double.eps * abs(values)),
                label = sprintf("constants at (%.17g, %.17g)", pt[1], pt[2]))
  }
})

# ---- errors ----------------------------------------------------------------

test_that("a grid with fewer than two nodes or unordered bounds is an input error", {
  grid <- tab_dyadic_grid()
  tabs <- tab_random(grid, 10)
  for (change in tab_bad_grid_changes) {
    g <- modifyList(grid, change)
    tab_expect_input_error(ftitaab_terms(c(4.2, 1.3), g, tabs), "FTITAAB ")
  }
})

# ---- edge cases ------------------------------------------------------------

test_that("a grid of two nodes per axis is accepted", {
  grid <- tab_case_grids$single
  tabs <- tab_random(grid, 12)
  res <- ftitaab_terms(c(0.25, 0.75), grid, tabs)
  expect_identical(res$stat, 0L)
  expect_identical(terms_of(res), unname(ftitp1_set(c(0.25, 0.75), tabs, c(1, 2, 1, 2), grid)))
})

test_that("the upper bound takes the last node's values, continued beyond it", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 13)
  for (alpha in c(1.3, 1.55, 2)) {
    on <- terms_of(ftitaab_terms(c(grid$mhi, alpha), grid, tabs))
    beyond <- terms_of(ftitaab_terms(c(grid$mhi + 0.5, alpha), grid, tabs))
    expect_equal(on, beyond, tolerance = 1e-14)
  }
  for (mu in c(0.3, 0.61, 1)) {
    on <- terms_of(ftitaab_terms(c(mu, grid$ahi), grid, tabs))
    beyond <- terms_of(ftitaab_terms(c(mu, 7), grid, tabs))
    expect_equal(on, beyond, tolerance = 1e-14)
  }
})

test_that("node values that coincide make a zero-area cell: the undivided sum", {
  # The bounds place alpha = 1.3 in rows 2 and 3, which share one node value.
  grid <- tab_grid(0.5, 2.5, 5, 1, 9, 5, agrid = c(0.5, 1, 1, 2, 2.5))
  tabs <- tab_random(grid, 14)
  pt <- c(4.25, 1.25)
  res <- ftitaab_terms(pt, grid, tabs)
  want <- vapply(tabs, function(t) tab_bilinear_sum(t, c(2L, 3L, 2L, 3L), grid, pt), 0)
  expect_identical(terms_of(res), unname(want))
  expect_identical(res$stat, 0L)
})
