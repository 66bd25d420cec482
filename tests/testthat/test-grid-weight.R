# The efficiencies the correction-grid builder reports and reaches (of the
# mean, both parameters estimated, and of the dispersion), for the Huber-type
# weight and the biweight: the defining equations and both efficiencies
# recomputed from dnbinom and the digamma scores (grid_sums(), helper-grid.R),
# the target met, the smallest bound reaching it, the floor, a seeded Monte
# Carlo of the one-sample estimator, the shipped grids and bad weights.

quiet_build <- function(...) suppressMessages(build_correction_grid(..., progress = FALSE))

# Nodes at small and large means, at the Poisson limit and where small means
# put the bound at its floor.
weight_alpha <- c(0, 0.5, 5)
weight_mu <- c(0.01, 3, 500)
weight_grids <- list(huber = quiet_build(weight_alpha, weight_mu, weight = "huber"),
                     biweight = quiet_build(weight_alpha, weight_mu, weight = "biweight"))

# ---- main paths ------------------------------------------------------------

test_that("both weights solve their equations and report the efficiencies they have", {
  for (w in names(weight_grids)) {
    g <- weight_grids[[w]]
    expect_identical(g$weight, w)
    expect_identical(attr(g, "build")$efficiency_alpha, g$efficiency_alpha)
    # The mean 0.01 column sits at the floor (but for the biweight at
    # alpha = 5, which reaches the target there), the others reach the target.
    expect_true(all(g$at_floor[1:2, 1L]) && !any(g$at_floor[, 2:3]), label = w)
    for (i in seq_along(weight_alpha)) for (j in seq_along(weight_mu)) {
      label <- sprintf("%s, alpha = %g, mu = %g", w, weight_alpha[i], weight_mu[j])
      t <- grid_node(g, i, j)
      sums <- grid_sums(grid_exact_model(weight_mu[j], weight_alpha[i]), t$c, t$A, t$a,
                        weight = w)
      expect_lt(max(abs(sums$centre), abs(sums$second - diag(2))), 1e-9, label = label)
      # The large-mean nodes sum their scores in another order than here.
      expect_lt(abs(sums$eff - g$efficiency[i, j]), 1e-9, label = label)
      expect_lt(abs(sums$eff_alpha - g$efficiency_alpha[i, j]), 1e-8, label = label)
      if (g$at_floor[i, j]) {
        expect_gt(sums$target, 0.95, label = label)
      } else {
        expect_lt(abs(sums$target - 0.95), 1e-6, label = label)
      }
      expect_true(sums$eff_alpha > 0.5 && sums$eff_alpha < 1, label = label)
    }
  }
})

test_that("the bound is the smallest one whose efficiency of the mean reaches the target", {
  for (w in names(weight_grids)) {
    g <- weight_grids[[w]]
    solved <- !g$at_floor
    bounds <- g$tables$tc
    bounds[solved] <- bounds[solved] * 0.999
    lower <- quiet_build(weight_alpha, weight_mu[2:3], c = bounds[, 2:3], weight = w)
    expect_identical(lower$weight, w)
    expect_true(all(grid_target_efficiency(lower) < 0.95), label = w)
    # Below the floor no bound has a solution.
    expect_error(quiet_build(weight_alpha, weight_mu[1:2], c = g$tables$tc[, 1:2] * (1 - 1e-5),
                             weight = w),
                 "no solution with bound c = .* at the node alpha = 0, mu = 0.01", label = w)
  }
})

test_that("the biweight's bound is larger than the Huber one, and above its floor", {
  h <- weight_grids$huber$tables$tc
  b <- weight_grids$biweight$tables$tc
  expect_true(all(b > h))
  # |psi| <= c 16/(25 sqrt 5) for the biweight: c >= sqrt(2) 25 sqrt(5)/16.
  expect_true(all(b > sqrt(2) * 25 * sqrt(5) / 16))
  # At a bound far above every standardized score the biweight terms are
  # near maximum likelihood: a = 0, A'A = I^-1 to O((max |t| / c)^2).
  g <- quiet_build(c(0.5, 1), c(2, 4), c = 1e5, weight = "biweight")
  model <- grid_exact_model(2, 0.5)
  t <- grid_node(g, 1L, 1L)
  info <- crossprod(model$s * sqrt(model$p))
  expect_lt(max(abs(t$A %*% info %*% t(t$A) - diag(2))), 1e-4)
  expect_lt(max(abs(t$A %*% t$a)), 1e-4)
  expect_gt(g$efficiency[1L, 1L], 0.9999)
})

test_that("a target of any height is reached by the biweight", {
  # High targets need bounds near the biweight's top (8 max |t|) or above it.
  g <- quiet_build(c(0.1, 2), c(1, 50), efficiency = 0.999, weight = "biweight")
  solved <- !g$at_floor
  expect_true(any(solved))
  expect_true(all(abs(grid_target_efficiency(g)[solved] - 0.999) < 1e-6))
  for (i in 1:2) for (j in 1:2) expect_lt(grid_equation_error(g, i, j, exact = TRUE), 1e-9)
})

test_that("the one-sample estimator's variance matches 1/efficiency in a seeded Monte Carlo", {
  # At mean 3 and dispersion 5, target 0.7: the estimator defined by psi,
  # its terms bilinear on a fine local grid, solved by Newton's method in
  # (log mu, log alpha) for 200 samples of 400 counts. n var(mu hat) over
  # the maximum-likelihood variance mu + alpha mu^2 of the sample mean is to
  # be 1/0.7 = 1.43 (and near 1 for an efficiency near 1); the standard error
  # of a variance over 200 samples is 10%. bench/mc-grid-efficiency.R runs
  # 8000 samples of 1000 counts a cell (bench/results-grid-efficiency.md).
  mu <- 3
  alpha <- 5
  n <- 400
  a_nodes <- alpha * exp(seq(log(0.5), log(2), length.out = 9))
  m_nodes <- mu * exp(seq(log(0.7), log(1 / 0.7), length.out = 9))
  for (w in c("huber", "biweight")) {
    g <- quiet_build(a_nodes, m_nodes, efficiency = 0.7, weight = w)
    psi_mean <- function(th, y) {
      tt <- vestrano:::interpolate_grid(g, exp(th[1L]), exp(th[2L]))
      A <- matrix(c(tt$tm11, 0, tt$tm12, tt$tm22), 2L)
      z <- sweep(ref_scores(y, exp(th[1L]), exp(th[2L])), 2L, c(tt$tv1, tt$tv2)) %*% t(A)
      r2 <- rowSums(z^2)
      wt <- if (w == "biweight") ifelse(r2 < tt$tc^2, (1 - r2 / tt$tc^2)^2, 0) else
        pmin(1, tt$tc / sqrt(r2))
      colMeans(z * wt)
    }
    set.seed(7)
    est <- vapply(seq_len(200), function(r) {
      y <- stats::rnbinom(n, size = 1 / alpha, mu = mu)
      th <- log(c(mu, alpha))
      for (it in 1:30) {
        f <- psi_mean(th, y)
        J <- cbind(psi_mean(th + c(1e-6, 0), y) - f, psi_mean(th + c(0, 1e-6), y) - f) / 1e-6
        step <- -solve(J, f)
        th <- th + step
        if (max(abs(step)) < 1e-9) break
      }
      expect_lt(max(abs(step)), 1e-9)
      exp(th[1L])
    }, 0)
    ratio <- n * stats::var(est) / (mu + alpha * mu^2)
    expect_gt(ratio, 1 / 0.7 * 0.75, label = w)
    expect_lt(ratio, 1 / 0.7 * 1.3, label = w)
  }
})

test_that("correction_grid_for builds for the weight and keys its cache by it", {
  dir <- tempfile("vestrano-cache")
  old <- Sys.getenv("R_USER_CACHE_DIR", unset = NA)
  Sys.setenv(R_USER_CACHE_DIR = dir)
  on.exit({
    if (is.na(old)) Sys.unsetenv("R_USER_CACHE_DIR") else Sys.setenv(R_USER_CACHE_DIR = old)
    unlink(dir, recursive = TRUE)
  })
  h <- suppressMessages(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE))
  b <- suppressMessages(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE,
                                            weight = "biweight"))
  expect_identical(h$weight, "huber")
  expect_identical(b$weight, "biweight")
  expect_true(all(b$tables$tc > sqrt(2) * 25 * sqrt(5) / 16))
  expect_true(all(abs(grid_target_efficiency(b)[!b$at_floor] - 0.95) < 1e-6))
  expect_false(anyNA(b$efficiency_alpha))
  # Read back from the cache, the same grid.
  expect_identical(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE,
                                       weight = "biweight")$tables, b$tables)
})

test_that("the shipped grids serve both weights at every shipped efficiency", {
  for (w in c("huber", "biweight")) for (eff in c(0.85, 0.9, 0.95, 0.99)) {
    label <- sprintf("%s %g", w, eff)
    g <- vestrano:::shipped_correction_grid(eff, weight = w)
    expect_s3_class(g, "correction_grid")
    expect_identical(c(g$weight, g$target), c(w, eff), label = label)
    expect_identical(c(g$na, g$nm), c(45L, 30L), label = label)
    expect_true(all(abs(grid_target_efficiency(g)[!g$at_floor] - eff) < 1e-6), label = label)
    expect_true(all(grid_target_efficiency(g)[g$at_floor] > eff), label = label)
    expect_true(all(g$efficiency_alpha > 0 & g$efficiency_alpha < 1), label = label)
  }
  expect_identical(vestrano:::shipped_correction_grid(0.95)$weight, "huber")
  expect_null(vestrano:::shipped_correction_grid(0.92, weight = "biweight"))
  # A node of the shipped biweight grid solves its equations.
  g <- vestrano:::shipped_correction_grid(0.95, weight = "biweight")
  expect_lt(grid_equation_error(g, 20L, 12L, exact = TRUE), 1e-9)
})

# ---- errors ----------------------------------------------------------------

test_that("a bad weight is refused, naming it", {
  a <- c(0.5, 1)
  m <- c(2, 4)
  cases <- list(
    list(list(a, m, weight = "tukey"), "'weight' must be one of \"huber\", \"biweight\""),
    list(list(a, m, weight = NA_character_), "'weight' must be one of"),
    list(list(a, m, weight = 1), "'weight' must be one of"),
    list(list(a, m, weight = c("biweight", "huber")), "'weight' must be one of"),
    list(list(a, m, weight = "biweight", engine = "R"),
         "'weight' \"biweight\" needs engine = \"native\""),
    list(list(a, m, weight = "biweight", c = 4.9),
         "'c' must be greater than 4.94106 (sqrt(2) 25 sqrt(5)/16) with the biweight"))
  for (case in cases) {
    expect_error(do.call(build_correction_grid, c(case[[1L]], progress = FALSE)), case[[2L]],
                 fixed = TRUE)
  }
  expect_error(correction_grid_for(c(1, 4), 0.5, weight = "tukey"), "'weight' must be one of",
               fixed = TRUE)
})
