# Fits with many columns beside the rows: the iteration converges in a few
# steps (rows clipped by the Huber weight have large leverages there), and
# the start's weighted least squares agree with lm.wfit().

wide_counts <- function(seed, n = 150L, p = 60L) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n) / sqrt(p) * 0.5
  y <- stats::rnbinom(n, mu = exp(1 + drop(x %*% stats::rnorm(p))), size = 2)
  list(x = x, y = y)
}

test_that("a fit with 60 columns on 150 rows converges in a few iterations", {
  skip_if_not_installed("MASS")
  for (seed in c(3L, 6L)) {
    d <- wide_counts(seed)
    x <- d$x
    y <- d$y
    f <- suppressWarnings(nb_robust(y ~ x, threads = 1))
    expect_true(f$converged, info = paste("seed", seed))
    # (8 and 11 iterations here; at p = 500 on 2000 rows, 11.)
    expect_lte(f$iter, 12L)
    expect_true(any(f$robustness_weights < 1), info = paste("seed", seed))
    g <- suppressWarnings(MASS::glm.nb(y ~ x))
    expect_lt(max(abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g)))), 3)
  }
})

test_that("the start's weighted least squares match lm.wfit, also when ill-conditioned", {
  set.seed(7)
  x <- cbind(1, matrix(stats::rnorm(300), 100))
  z <- stats::rnorm(100)
  ww <- stats::runif(100)
  expect_equal(unname(vestrano:::weighted_ls(x, z, ww)),
               unname(stats::lm.wfit(x, z, ww)$coefficients), tolerance = 1e-10)
  # A column all but equal to another: lm.wfit() decides (and drops it).
  xa <- cbind(x, x[, 2] + 1e-9 * stats::rnorm(100))
  ref <- stats::lm.wfit(xa, z, ww)$coefficients
  ref[is.na(ref)] <- 0
  expect_equal(unname(vestrano:::weighted_ls(xa, z, ww)), unname(ref))
  # Rows of weight 0 leave a column without information.
  ww0 <- ifelse(x[, 2] > 0, 0, ww)
  xb <- cbind(x, pmax(x[, 2], 0))
  ref <- stats::lm.wfit(xb, z, ww0)$coefficients
  ref[is.na(ref)] <- 0
  expect_equal(unname(vestrano:::weighted_ls(xb, z, ww0)), unname(ref))
})

test_that("a fit that fails from the robust Poisson start is not run again from it", {
  # A fit whose start is the robust Poisson start at the Poisson limit, asked
  # for a tolerance no double reaches: it stalls, and the second try of the
  # fit would start where the first did and repeat it step for step.
  d <- wide_counts(1L)
  x <- d$x
  y <- d$y
  runs <- new.env()
  runs$n <- 0L
  # Joint runs only: the profile of the dispersion's equation solves the
  # coefficients with alpha held (hold_at) on its own.
  suppressMessages(trace("robust_newton",
                         bquote(if (is.null(hold_at)) {
                           assign("n", .(runs)$n + 1L, envir = .(runs))
                         }),
                         where = asNamespace("vestrano"), print = FALSE))
  on.exit(suppressMessages(untrace("robust_newton", where = asNamespace("vestrano"))))
  f <- suppressWarnings(nb_robust(y ~ x, threads = 1, control = nb_robust_control(tol = 1e-300)))
  st <- vestrano:::robust_start(cbind(1, x), as.double(y), rep(0, 150), rep(1, 150), NULL,
                                nb_robust_control(), NULL)
  expect_identical(st$alpha, 0)
  expect_false(f$converged)
  expect_false(identical(f$status, "maxit"))
  expect_identical(runs$n, 1L)
})

test_that("where the objective of the coefficients is not concave they climb it to a root", {
  # With alpha held the coefficients' equations are the gradient of an
  # objective; rows of high leverage clipped by the weight make it
  # non-concave near the start, where Newton's iteration on the squared
  # equations stalled (these three seeds did, at largest standardised
  # equations of 0.006 to 0.25).
  skip_if_not_installed("MASS")
  for (seed in c(2L, 12L, 15L)) {
    d <- wide_counts(seed)
    x <- d$x
    y <- d$y
    out <- utils::capture.output(
      f <- suppressWarnings(nb_robust(y ~ x, threads = 1, control = nb_robust_control(trace = 2))))
    expect_true(f$converged, info = paste("seed", seed))
    # The equations hold at the fit, recomputed by a pass of its own.
    xm <- cbind(1, x)
    pass <- vestrano:::robust_nb_pass(xm, y, rep(0, 150), rep(1, 150), unname(coef(f)), f$alpha,
                                      f$grid)
    std <- pass$sum / sqrt(diag(pass$meat))
    expect_lt(max(abs(std[1:61])), 1e-7)
    if (f$alpha > 0) expect_lt(abs(std[62]), 1e-7) else expect_lte(std[62], 1e-7)
    # A maximum of the objective: the coefficients' block of -J is positive
    # definite there.
    h <- -pass$jacobian[1:61, 1:61]
    expect_gt(min(eigen((h + t(h)) / 2, symmetric = TRUE, only.values = TRUE)$values), 0)
    g <- suppressWarnings(MASS::glm.nb(y ~ x))
    expect_lt(max(abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g)))), 3)
    if (seed == 12L) expect_true(any(grepl("climb", out)))
  }
})

test_that("from a start where the objective is not concave, the held solve climbs to a maximum", {
  d <- wide_counts(5L)
  xm <- cbind(1, d$x)
  y <- as.double(d$y)
  ctl <- nb_robust_control()
  g <- vestrano:::shipped_correction_grid(0.95, "huber")
  beta0 <- vestrano:::robust_poisson(xm, y, rep(0, 150), rep(1, 150))
  p0 <- vestrano:::robust_nb_pass(xm, y, rep(0, 150), rep(1, 150), beta0, 0, g)
  expect_false(vestrano:::concave_pass(p0, 61L))
  r <- vestrano:::robust_newton(xm, y, rep(0, 150), rep(1, 150), beta0, 0, g, ctl, hold = TRUE)
  expect_true(r$converged)
  expect_lt(r$crit, ctl$tol)
  expect_true(vestrano:::concave_pass(r$pass, 61L))
})
