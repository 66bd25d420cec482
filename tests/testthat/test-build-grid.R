# Correction tables of the standardized optimal bias-robust estimator: the
# terms at each node solve their defining equations, reach the target
# efficiency with the smallest bound, are what the lookup returns at the
# nodes, and make the robust dispersion estimate resist gross outliers.

# The model at one node, from the digamma form of the scores (independent of
# the library's sums): counts 0..Y with Y the 1 - eps quantile, probabilities
# renormalised, as the tables are defined.
model_at <- function(mu, alpha, eps = 1e-12) {
  y <- seq.int(0, stats::qnbinom(1 - eps, size = 1 / alpha, mu = mu))
  p <- stats::dnbinom(y, size = 1 / alpha, mu = mu)
  list(p = p / sum(p), s = ref_scores(y, mu, alpha))
}

# The defining sums and the terms of a node: grid_sums() and grid_node() of
# helper-grid.R.
defining_sums <- grid_sums
node_terms <- grid_node

# A small grid with a low-mean corner (mean 0.5, dispersion 0.05), where small
# bounds have no solution, shared by several tests.
alpha3 <- c(0.05, 0.55, 1.05)
mu3 <- c(0.5, 4.5, 8.5)
grid3 <- build_correction_grid(alpha3, mu3, progress = FALSE)

# ---- main paths ------------------------------------------------------------

test_that("the result is a correction grid over the given nodes", {
  expect_s3_class(grid3, "correction_grid")
  expect_identical(c(grid3$alo, grid3$ahi, grid3$mlo, grid3$mhi), c(0.05, 1.05, 0.5, 8.5))
  expect_identical(grid3$agrid, alpha3)
  expect_identical(grid3$mgrid, mu3)
  expect_identical(c(grid3$na, grid3$nm), c(3L, 3L))
  expect_named(grid3$tables, c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2"))
  for (t in grid3$tables) expect_identical(dim(t), c(3L, 3L))
  # A is the upper triangular factor.
  expect_identical(grid3$tables$tm21, matrix(0, 3L, 3L))
  expect_true(all(grid3$tables$tm11 > 0 & grid3$tables$tm22 > 0))
  expect_true(all(grid3$tables$tc > sqrt(2)))
})

test_that("at every node the terms solve the defining equations and reach the efficiency", {
  for (i in seq_along(alpha3)) for (j in seq_along(mu3)) {
    model <- model_at(mu3[j], alpha3[i])
    t <- node_terms(grid3, i, j)
    sums <- defining_sums(model, t$c, t$A, t$a)
    label <- sprintf("node alpha = %g, mu = %g", alpha3[i], mu3[j])
    expect_lt(max(abs(sums$centre)), 1e-8, label = label)
    expect_lt(max(abs(sums$second - diag(2))), 1e-8, label = label)
    expect_equal(sums$target, 0.95, tolerance = 1e-4, label = label)
    expect_gte(sums$target, 0.95 - 1e-8, label = label)
  }
})

test_that("the bound is the smallest one that reaches the efficiency", {
  # The terms at bounds 0.1% below the chosen ones fall short of the target.
  lower <- build_correction_grid(alpha3, mu3, c = grid3$tables$tc * 0.999, progress = FALSE)
  expect_identical(lower$tables$tc, grid3$tables$tc * 0.999)
  for (i in seq_along(alpha3)) for (j in seq_along(mu3)) {
    t <- node_terms(lower, i, j)
    sums <- defining_sums(model_at(mu3[j], alpha3[i]), t$c, t$A, t$a)
    expect_lt(max(abs(sums$second - diag(2))), 1e-8)
    expect_lt(sums$target, 0.95)
  }
})

test_that("another target efficiency gives other bounds that reach it", {
  g <- build_correction_grid(c(0.4, 0.8), c(3, 6), efficiency = 0.9, progress = FALSE)
  expect_identical(attr(g, "build")$target, 0.9)
  for (i in 1:2) for (j in 1:2) {
    t <- node_terms(g, i, j)
    sums <- defining_sums(model_at(c(3, 6)[j], c(0.4, 0.8)[i]), t$c, t$A, t$a)
    expect_equal(sums$target, 0.9, tolerance = 1e-4)
  }
  # A lower efficiency takes a smaller bound.
  g95 <- build_correction_grid(c(0.4, 0.8), c(3, 6), progress = FALSE)
  expect_true(all(g$tables$tc < g95$tables$tc))
})

test_that("a bound above every standardized score gives the maximum-likelihood terms", {
  alpha <- c(0.3, 2)
  mu <- c(1, 20)
  g <- build_correction_grid(alpha, mu, c = 1e6, progress = FALSE)
  for (i in 1:2) for (j in 1:2) {
    model <- model_at(mu[j], alpha[i])
    t <- node_terms(g, i, j)
    info <- crossprod(model$s * sqrt(model$p))
    # a = 0 and A'A = I^-1, in standardized units.
    expect_lt(max(abs(t$A %*% t$a)), 1e-8)
    expect_lt(max(abs(t$A %*% info %*% t(t$A) - diag(2))), 1e-8)
    expect_equal(crossprod(t$A), unname(solve(info)), tolerance = 1e-8)
  }
})

test_that("the lookup returns the node values at the nodes", {
  tab <- grid3$tables
  for (i in seq_along(alpha3)) for (j in seq_along(mu3)) {
    r <- nb_correction_terms(grid3, mu3[j], alpha3[i])
    expect_identical(r$stat, 0L)
    expect_equal(r$c, tab$tc[i, j], tolerance = 1e-14)
    # Storage order of the matrix: (1,1), (2,1), (1,2), (2,2).
    expect_equal(unname(r$amat[1L, ]),
                 c(tab$tm11[i, j], tab$tm21[i, j], tab$tm12[i, j], tab$tm22[i, j]),
                 tolerance = 1e-14)
    expect_equal(unname(r$avec[1L, ]), c(tab$tv1[i, j], tab$tv2[i, j]), tolerance = 1e-14)
  }
})

test_that("a long tail thinned to 2000 support points changes the terms very little", {
  # At mean 50 and dispersion 4 the support has 4799 counts; the builder
  # keeps 2000 points.
  alpha <- c(3.5, 4)
  mu <- c(45, 50)
  full <- build_correction_grid(alpha, mu, progress = FALSE)
  thin <- build_correction_grid(alpha, mu, max_support = 2000L, progress = FALSE)
  expect_true(all(attr(full, "build")$support > 3800))
  expect_true(all(attr(thin, "build")$support == 2000))
  expect_equal(thin$tables$tc, full$tables$tc, tolerance = 1e-5)
  for (i in 1:2) for (j in 1:2) {
    f <- node_terms(full, i, j)
    t <- node_terms(thin, i, j)
    expect_lt(max(abs(f$A %*% (t$a - f$a))), 1e-6)
    expect_lt(max(abs(t$A %*% solve(f$A) - diag(2))), 1e-6)
    # The thinned terms solve the equations on the full support.
    sums <- defining_sums(model_at(mu[j], alpha[i]), t$c, t$A, t$a)
    expect_lt(max(abs(sums$centre)), 1e-6)
    expect_lt(max(abs(sums$second - diag(2))), 1e-6)
    expect_equal(sums$target, 0.95, tolerance = 1e-5)
  }
})

test_that("the tables do not depend on the number of cores", {
  skip_on_os("windows")
  g2 <- build_correction_grid(alpha3, mu3, cores = 2, progress = FALSE)
  expect_identical(g2$tables, grid3$tables)
})

test_that("the robust estimate resists 5% gross outliers that move the ML estimate far", {
  # Means on the mean nodes, 2000 counts with dispersion 0.5; every 20th
  # count replaced by ten times its mean. Over seeds 1 to 200 the estimates
  # ranged over: robust on clean data 0.44..0.56, ML on contaminated data
  # 0.90..1.02, robust on contaminated data 0.55..0.70 (standard deviations
  # about 0.025 each), so the bounds below hold with more than four standard
  # deviations to spare; seed 1 gives 0.512, 0.972 and 0.642.
  mu_rows <- seq(2, 14, by = 3)
  grid <- build_correction_grid(seq(0.1, 1.7, by = 0.2), mu_rows, progress = FALSE)
  set.seed(1)
  n <- 2000
  idx <- rep_len(seq_along(mu_rows), n)
  y <- stats::rnbinom(n, size = 2, mu = mu_rows[idx])
  out <- seq(1, n, by = 20)
  y_dirty <- y
  y_dirty[out] <- round(10 * mu_rows[idx[out]])

  clean <- nb_dispersion_robust(y, mu_rows, grid, idx = idx)
  expect_identical(clean$status, "converged")
  expect_lt(abs(clean$alpha - 0.5), 0.1)

  ml <- nb_dispersion_ml(y_dirty, mu_rows, idx = idx)
  robust <- nb_dispersion_robust(y_dirty, mu_rows, grid, idx = idx)
  expect_identical(robust$status, "converged")
  expect_gt(ml$alpha, 0.85)
  expect_gt(robust$alpha, 0.45)
  expect_lt(robust$alpha, 0.75)
  expect_lt(robust$alpha - 0.5, (ml$alpha - 0.5) / 2)
})

# ---- errors ----------------------------------------------------------------

test_that("a fixed bound without a solution at a node is an error that names the node", {
  # At mean 0.5 and dispersion 0.05 the iteration collapses for a bound of 2.
  expect_error(build_correction_grid(c(0.05, 0.1), c(0.5, 1), c = 2, progress = FALSE),
               paste("no solution with bound c = 2 at the node alpha = 0.05, mu = 0.5",
                     "\\(row 1, column 1\\)"))
  skip_on_os("windows")
  expect_error(build_correction_grid(c(0.05, 0.1), c(0.5, 1), c = 2, cores = 2,
                                     progress = FALSE),
               "^the correction terms have no solution .* \\(row 1, column 1\\)")
})

test_that("invalid arguments are refused", {
  a <- c(0.5, 1)
  m <- c(2, 4)
  cases <- list(
    list(list(a, m, efficiency = 1), "'efficiency' must lie in (0, 1)"),
    list(list(a, m, efficiency = 0), "'efficiency' must lie in (0, 1)"),
    list(list(a, m, efficiency = NA_real_), "'efficiency' must not contain missing values"),
    list(list(a, m, efficiency = c(0.9, 0.95)), "'efficiency' must be a single number"),
    list(list(a, m, c = sqrt(2)), "'c' must be greater than sqrt(2)"),
    list(list(a, m, c = c(3, 3, 3)),
         "'c' must be a number or a length(alpha_nodes) x length(mu_nodes) matrix"),
    list(list(a, m, c = NA_real_), "'c' must not contain missing values"),
    list(list(a, m, c = Inf), "'c' must be finite"),
    list(list(c(-0.1, 0.5), m), "'alpha_nodes' must be non-negative"),
    # The native solver takes alpha = 0 (the Poisson limit), the R reference does not.
    list(list(c(0, 0.5), m, engine = "R"), "'alpha_nodes' must be positive"),
    list(list(a, c(-1, 1)), "'mu_nodes' must be positive"),
    list(list(c(1, 0.5), m), "'alpha_nodes' must be increasing"),
    list(list(0.5, m), "'alpha_nodes' must be a numeric vector of at least 2 nodes"),
    list(list(a, m, eps = 0), "'eps' must lie in (0, 0.01)"),
    list(list(a, m, max_support = 10), "'max_support' must be at least 100"),
    list(list(a, m, max_support = 2.5e9), "'max_support' must be a single whole number"),
    list(list(a, m, tol = -1), "'tol' must be positive"),
    list(list(a, m, maxit = 0), "'maxit' must be at least 1"),
    list(list(a, m, cores = 0), "'cores' must be at least 1"),
    list(list(a, m, progress = NA), "'progress' must be TRUE or FALSE"),
    list(list(a, m, floor_tol = 0.5), "'floor_tol' must lie in (0, 0.1]"),
    list(list(a, m, engine = "C"), "'engine' must be \"native\" or \"R\""))
  for (case in cases) {
    expect_error(do.call(build_correction_grid, case[[1L]]), case[[2L]], fixed = TRUE)
  }
})

# ---- edge cases ------------------------------------------------------------

test_that("a bound per node can be given as a matrix", {
  bounds <- matrix(c(3, 4, 5, 6), 2L, 2L)
  g <- build_correction_grid(c(0.5, 1), c(2, 4), c = bounds, progress = FALSE)
  expect_identical(g$tables$tc, bounds)
  t <- node_terms(g, 2L, 1L)
  sums <- defining_sums(model_at(2, 1), t$c, t$A, t$a)
  expect_equal(t$c, 4)
  expect_lt(max(abs(sums$second - diag(2))), 1e-8)
})

test_that("the progress bar is shown on request once the build takes long enough", {
  withr_delay <- options(vestrano.progress_delay = 0)
  on.exit(options(withr_delay))
  out <- capture.output(build_correction_grid(c(0.5, 1), c(2, 4), progress = TRUE))
  expect_match(paste(out, collapse = ""), "100%")
})
