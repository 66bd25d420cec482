# The support of a node of the correction-grid builder at large means: every
# count between the eps and 1 - eps quantiles summed on its own (up to
# max_support counts), so that the terms solve their defining equations on
# the whole support; nodes at the Poisson limit alpha = 0 and tiny
# dispersions at every mean.

# The largest error of the defining equations of node (i, j) over the whole
# support (grid_exact_model: dpois/dnbinom and the cumulative sums of the
# dispersion score, or its limit at alpha = 0), in standardized units.
exact_equation_error <- function(grid, i, j) {
  t <- grid_node(grid, i, j)
  sums <- grid_sums(grid_exact_model(grid$mgrid[j], grid$agrid[i]), t$c, t$A, t$a)
  max(abs(sums$centre), abs(sums$second - diag(2)))
}

test_that("at large means the terms solve their equations on the whole support", {
  # With the old 2000 binned points these nodes missed by 8e-5 (mean 9057,
  # dispersion 0.01) and 3e-4 (mean 1e5). The dispersion's efficiency binds
  # here: the bound is about 4.143 at all four (the mean's alone would take
  # about 3.047).
  alpha <- c(0, 0.01)
  mu <- c(9057, 1e5)
  g <- build_correction_grid(alpha, mu, progress = FALSE)
  for (i in 1:2) for (j in 1:2) {
    label <- sprintf("alpha = %g, mu = %g", alpha[i], mu[j])
    expect_lt(exact_equation_error(g, i, j), 1e-8, label = label)
    # Every count between the quantiles is a point of its own.
    q <- if (alpha[i] == 0) stats::qpois(c(1e-12, 1 - 1e-12), mu[j]) else
      stats::qnbinom(c(1e-12, 1 - 1e-12), size = 1 / alpha[i], mu = mu[j])
    expect_identical(attr(g, "build")$support[i, j], as.integer(diff(q) + 1), label = label)
    expect_lt(abs(grid_target_efficiency(g)[i, j] - 0.95), 1e-6, label = label)
  }
  expect_lt(max(abs(g$tables$tc - 4.143)), 0.01)
})

test_that("nodes at alpha = 0 and tiny dispersions solve at means up to 1e6", {
  # The node alpha = 0, mu = 212896 had no solution over the binned support.
  alpha <- c(0, 1e-6, 1e-5)
  mu <- c(1e3, 1e5, 212896, 1e6)
  g <- build_correction_grid(alpha, mu, progress = FALSE)
  expect_true(all(attr(g, "build")$status == "solved"))
  for (i in seq_along(alpha)) for (j in seq_along(mu)) {
    expect_lt(exact_equation_error(g, i, j), 1e-8,
              label = sprintf("alpha = %g, mu = %g", alpha[i], mu[j]))
  }
  # At alpha = 0 the standardized problem does not depend on the mean once the
  # Poisson distribution is close to normal: the bounds settle near 4.1436,
  # where the dispersion's efficiency binds (the mean's alone would take
  # about 3.04).
  expect_lt(max(abs(g$tables$tc[1L, 2:4] - 4.1436)), 1e-4)
})

test_that("the terms are continuous in the dispersion at alpha = 0, at large means", {
  alpha <- c(0, 1e-12, 1e-8, 1e-6)
  mu <- c(1e3, 1e4, 1e5)
  g <- build_correction_grid(alpha, mu, progress = FALSE)
  tab <- g$tables
  # The bound moves by little more than rounding.
  expect_lt(max(abs(sweep(tab$tc, 2L, tab$tc[1L, ], "/") - 1)), 1e-5)
  # No jump at 0: at alpha = 1e-12 (alpha mu at most 1e-7) every term within
  # 1e-5 of itself at 0.
  for (name in c("tm11", "tm12", "tm22", "tv1", "tv2")) {
    expect_lt(max(abs(tab[[name]][2L, ] / tab[[name]][1L, ] - 1)), 1e-5, label = name)
  }
  # In the standardized units of the node at 0 the terms move by about
  # alpha mu (the variance grows by the factor 1 + alpha mu): the centre
  # A0 (a - a0) and A A0^-1 - I, each within 2 alpha mu.
  for (j in seq_along(mu)) {
    t0 <- grid_node(g, 1L, j)
    for (i in 2:4) {
      t <- grid_node(g, i, j)
      moved <- max(abs(t0$A %*% (t$a - t0$a)), abs(t$A %*% solve(t0$A) - diag(2)))
      expect_lt(moved, 2 * alpha[i] * mu[j] + 1e-10,
                label = sprintf("alpha = %g, mu = %g", alpha[i], mu[j]))
      # The variance of the mean score, mu (1 + alpha mu), sets A22 to first
      # order in alpha mu.
      expect_equal(t$A[2L, 2L] / t0$A[2L, 2L] - 1, alpha[i] * mu[j], tolerance = 0.01,
                   label = sprintf("A22 at alpha = %g, mu = %g", alpha[i], mu[j]))
    }
  }
})

test_that("beyond max_support counts the support is binned and the error stays small", {
  # Mean 1e5, dispersion 0.01: 142431 counts between the quantiles; 1e4 and
  # 2000 binned points against the whole support.
  errs <- vapply(c(1e4, 2000), function(ms) {
    g <- build_correction_grid(c(0, 0.01), c(1e5, 1.1e5), max_support = ms, progress = FALSE)
    expect_identical(attr(g, "build")$support[2L, 1L], as.integer(ms))
    exact_equation_error(g, 2L, 1L)
  }, numeric(1))
  expect_lt(errs[1L], 1e-5)
  expect_lt(errs[2L], 1e-3)
  expect_lt(errs[1L], errs[2L])
})

test_that("at large means a node out of reach takes the floor over its whole support", {
  # Efficiency 0.5 needs a bound below sqrt(2) at these nodes: they take the
  # smallest bound with a solution, within floor_tol of sqrt(2).
  g <- suppressMessages(build_correction_grid(c(0, 0.03), c(3e4, 3.3e4), efficiency = 0.5,
                                              progress = FALSE))
  expect_true(all(g$at_floor))
  expect_true(all(g$efficiency > 0.5))
  expect_lt(max(g$tables$tc / sqrt(2) - 1), 2e-6)
  for (i in 1:2) {
    expect_lt(exact_equation_error(g, i, 1L), 1e-8, label = sprintf("alpha = %g", g$agrid[i]))
  }
})
