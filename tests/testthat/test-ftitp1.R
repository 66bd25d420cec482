# ftitp1: the bilinear value of one table at a point, in a cell given by the
# caller. Nothing is located: the cell's indices alone choose the rule.

# ---- main paths ------------------------------------------------------------

test_that("an affine table is reproduced exactly in every cell and beyond it", {
  grid <- tab_dyadic_grid()
  for (k in seq_along(tab_names)) {
    tab <- tab_table(grid, function(a, m) tab_affine_value(k, a, m))
    for (i in 1:4) {
      for (j in 1:4) {
        cell <- c(i, i + 1L, j, j + 1L)
        a <- grid$agrid[i] + c(0, 0.125, 0.25, 0.5, -0.75, 1.25)
        m <- grid$mgrid[j] + c(0, 0.5, 1.25, 2, -3, 4.5)
        for (r in seq_along(a)) {
          expect_identical(ftitp1_value(c(m[r], a[r]), tab, cell, grid),
                           tab_affine_value(k, a[r], m[r]))
        }
      }
    }
  }
})

test_that("an affine table is reproduced at random points of a decimal grid", {
  grid <- tab_case_grids$decimal
  tab <- tab_table(grid, function(a, m) 0.3 - 1.7 * a + 2.9 * m)
  set.seed(1)
  for (r in 1:50) {
    i <- sample(grid$na - 1L, 1)
    j <- sample(grid$nm - 1L, 1)
    pt <- c(runif(1, 0, 1.3), runif(1, 1, 2.3))
    expect_equal(ftitp1_value(pt, tab, c(i, i + 1L, j, j + 1L), grid),
                 0.3 - 1.7 * pt[2] + 2.9 * pt[1], tolerance = 1e-13)
  }
})

test_that("a point on an interior node gives the node's value from each of its four cells", {
  grid <- tab_case_grids$decimal
  tab <- tab_random(grid, 2)$tc
  for (i in 2:(grid$na - 1L)) {
    for (j in 2:(grid$nm - 1L)) {
      pt <- c(grid$mgrid[j], grid$agrid[i])
      for (ca in list(c(i - 1L, i), c(i, i + 1L))) {
        for (cm in list(c(j - 1L, j), c(j, j + 1L))) {
          expect_equal(ftitp1_value(pt, tab, c(ca, cm), grid), tab[i, j],
                       tolerance = 4 * .Machine$double.eps)
        }
      }
    }
  }
})

test_that("nm is not read", {
  grid <- tab_case_grids$decimal
  tab <- tab_random(grid, 4)$tm22
  pts <- list(c(0.55, 1.61), c(-1, 1.61), c(0.55, 9))
  cells <- list(c(3L, 4L, 4L, 5L), c(3L, 4L, 1L, 1L), c(6L, 6L, 4L, 5L))
  for (r in seq_along(pts)) {
    ref <- ftitp1_value(pts[[r]], tab, cells[[r]], grid)
    for (nm in c(0L, -3L, 1L, 2L, 1000000L, .Machine$integer.max)) {
      expect_identical(ftitp1_value(pts[[r]], tab, cells[[r]], grid, nm = nm), ref)
    }
  }
})

# ---- errors ----------------------------------------------------------------

test_that("nothing is checked or printed: a point that is not a number gives NaN", {
  grid <- tab_dyadic_grid()
  tab <- tab_affine(grid)$tc
  val <- 0
  out <- capture.output(val <- ftitp1_value(c(NaN, 1.3), tab, c(2L, 3L, 2L, 3L), grid))
  expect_identical(out, character(0))
  expect_true(is.nan(val))
  out <- capture.output(val <- ftitp1_value(c(4.2, NaN), tab, c(2L, 3L, 2L, 3L), grid))
  expect_identical(out, character(0))
  expect_true(is.nan(val))
})

# ---- edge cases ------------------------------------------------------------

test_that("a cell collapsed on both axes gives its corner, whatever the point and nodes", {
  grid <- tab_dyadic_grid()
  tab <- tab_random(grid, 6)$tm12
  bad <- grid
  bad$agrid[] <- NaN
  bad$mgrid[] <- NaN
  for (cell in list(c(1L, 1L, 1L, 1L), c(5L, 5L, 1L, 1L), c(2L, 2L, 4L, 4L), c(5L, 5L, 5L, 5L))) {
    for (pt in list(c(4.2, 1.3), c(NaN, NaN), c(-1e300, Inf))) {
      expect_identical(ftitp1_value(pt, tab, cell, grid), tab[cell[1], cell[3]])
      expect_identical(ftitp1_value(pt, tab, cell, bad), tab[cell[1], cell[3]])
    }
  }
})

test_that("a cell collapsed on the mean is linear in the dispersion alone", {
  grid <- tab_dyadic_grid()
  tab <- matrix(c(1, 2, 4, 8, 16) %o% c(1, 3, 5, 7, 9), 5, 5)
  nomean <- grid
  nomean$mgrid[] <- NaN
  # Distinct rows need not be adjacent: only index equality selects the rule.
  for (cell in list(c(2L, 3L, 4L, 4L), c(1L, 4L, 2L, 2L), c(1L, 5L, 5L, 5L))) {
    a1 <- grid$agrid[cell[1]]
    a2 <- grid$agrid[cell[2]]
    t11 <- tab[cell[1], cell[3]]
    t21 <- tab[cell[2], cell[3]]
    for (alpha in c(0.25, 0.5, 1.375, 2.5, 3)) {
      want <- t11 + (alpha - a1) * (t21 - t11) / (a2 - a1)
      for (mu in c(4.2, -7, NaN)) {
        expect_identical(ftitp1_value(c(mu, alpha), tab, cell, grid), want)
        expect_identical(ftitp1_value(c(mu, alpha), tab, cell, nomean), want)
      }
    }
  }
})

test_that("a cell collapsed on the dispersion is linear in the mean alone", {
  grid <- tab_dyadic_grid()
  tab <- matrix(c(1, 2, 4, 8, 16) %o% c(1, 3, 5, 7, 9), 5, 5)
  nodisp <- grid
  nodisp$agrid[] <- NaN
  for (cell in list(c(3L, 3L, 2L, 3L), c(1L, 1L, 1L, 5L), c(5L, 5L, 2L, 5L))) {
    m1 <- grid$mgrid[cell[3]]
    m2 <- grid$mgrid[cell[4]]
    t11 <- tab[cell[1], cell[3]]
    t12 <- tab[cell[1], cell[4]]
    for (mu in c(0, 1, 4.5, 9, 12)) {
      want <- t11 + (mu - m1) * (t12 - t11) / (m2 - m1)
      for (alpha in c(1.3, -2, NaN)) {
        expect_identical(ftitp1_value(c(mu, alpha), tab, cell, grid), want)
        expect_identical(ftitp1_value(c(mu, alpha), tab, cell, nodisp), want)
      }
    }
  }
})

test_that("a zero-area cell with distinct indices gives the undivided sum", {
  tab <- matrix(as.double(1:9), 3, 3)  # T(i, j) = i + 3 (j - 1)
  # Rows 2 and 3 on one dispersion node: (a2 - a1) = 0.
  flat_a <- tab_grid(1, 2, 3, 0, 2, 3, agrid = c(1, 2, 2), mgrid = c(0, 1, 2))
  pt <- c(0.25, 1.5)
  # 2 (0.5)(0.75) + 3 (-0.5)(0.75) + 5 (0.5)(0.25) + 6 (-0.5)(0.25)
  expect_identical(ftitp1_value(pt, tab, c(2L, 3L, 1L, 2L), flat_a), -0.5)
  # Columns 2 and 3 on one mean node: (m2 - m1) = 0.
  flat_m <- tab_grid(0, 2, 3, 1, 2, 3, agrid = c(0, 1, 2), mgrid = c(1, 2, 2))
  for (pt in list(c(1.5, 0.25), c(2, 1.75), c(3, -1))) {
    val <- ftitp1_value(pt, tab, c(1L, 2L, 2L, 3L), flat_m)
    expect_identical(val, tab_bilinear_sum(tab, c(1L, 2L, 2L, 3L), flat_m, pt))
    expect_true(is.finite(val))
  }
  # Both widths zero, with one corner moved off the plane so that the sum,
  # 0.25 (T(2,2) - T(3,2) - T(2,3) + T(3,3)), is not zero.
  flat <- tab_grid(0, 2, 3, 1, 2, 3, agrid = c(0, 1, 1), mgrid = c(1, 2, 2))
  bent <- tab
  bent[3, 3] <- 13
  expect_identical(ftitp1_value(c(1.5, 0.5), bent, c(2L, 3L, 2L, 3L), flat), 1)
})
