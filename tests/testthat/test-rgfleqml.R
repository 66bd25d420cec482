# rgfleqml: the maximum-likelihood dispersion by a scan for a sign change and
# regula falsi in the first bracket.

# Calls rgfleqml and returns the root, the update count and what was printed.
rgfleqml <- function(...) {
  out <- capture.output(res <- robust_rgfleqml(...))
  list(alpha = res$alpha, iter = res$iter, output = out)
}

# The procedure written out in R (ref_bracket, helper-reference.R) over
# F(a) = eqalfaml(a) - rhs.
rgfleqml_model <- function(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n = length(y)) {
  ref_bracket(function(a) eqalfaml(a, y, mu, idx, n) - rhs, afirst, alast, nscan, tol, maxit)
}

# The scan points afirst, afirst + step, (afirst + step) + step, ...
scan_points <- function(afirst, alast, nscan) {
  step <- (alast - afirst) / (nscan - 1)
  Reduce(function(p, k) p + step, seq_len(nscan - 1), afirst, accumulate = TRUE)
}

warning_402 <- c("RGFLEQML: warning no", "[1] 402")
warning_499 <- c("RGFLEQML: warning no", "[1] 499")

# Counts from a negative binomial with dispersion 0.5 at three means. Their
# sum of dispersion scores E falls from about 600 near 0 through 0 (near 0.79)
# to a minimum of about -6.7 (near 2) and climbs back towards 0 from below:
# E = -5 has two roots, near 1.2 and 5.2.
fx <- local({
  set.seed(1)
  mu <- c(1.5, 4, 12)
  idx <- sample(1:3, 60, TRUE)
  list(y = rnbinom(60, size = 2, mu = mu[idx]), mu = mu, idx = idx)
})
E <- function(a) eqalfaml(a, fx$y, fx$mu, fx$idx)
solve_fx <- function(rhs, afirst, alast, nscan, tol, maxit, ...) {
  rgfleqml(rhs, afirst, alast, nscan, tol, maxit, fx$y, fx$mu, fx$idx, ...)
}
model_fx <- function(rhs, afirst, alast, nscan, tol, maxit, ...) {
  rgfleqml_model(rhs, afirst, alast, nscan, tol, maxit, fx$y, fx$mu, fx$idx, ...)
}

# ---- main paths -------------------------------------------------------------

test_that("the solver follows the scan and regula falsi exactly", {
  cases <- list(
    converged          = list(0, 0.05, 4, 9, 1e-9, 100),
    downward           = list(0, 4, 0.05, 9, 1e-9, 100),
    first_root_up      = list(-5, 0.05, 20, 40, 1e-8, 400),
    first_root_down    = list(-5, 20, 0.05, 12, 1e-10, 200),
    two_points         = list(0, 0.5, 1.2, 2, 1e-9, 300),
    iteration_limit    = list(0, 0.05, 4, 9, 0, 7),
    no_iterations      = list(0, 0.05, 4, 9, 1e300, 0),
    negative_limit     = list(0, 0.05, 4, 9, 1e-9, -4),
    no_sign_change     = list(1e4, 0.05, 4, 9, 1e-9, 100),
    single_point       = list(0, 0.05, 4, 1, 1e-9, 100)
  )
  for (name in names(cases)) {
    got <- do.call(solve_fx, cases[[name]])
    want <- do.call(model_fx, cases[[name]])
    expect_identical(got$alpha, want$alpha, info = name)
    expect_identical(got$iter, want$iter, info = name)
    expected_output <- switch(want$outcome, converged = character(0),
                              "iteration limit" = warning_402,
                              "no root" = warning_499)
    expect_identical(got$output, expected_output, info = name)
  }
})

test_that("a converged root has |F| below tol, an update count below maxit and no message", {
  for (tol in c(1e-3, 1e-9)) {
    res <- solve_fx(0, 0.05, 4, 9, tol, 100)
    expect_lt(abs(E(res$alpha)), tol)
    expect_true(res$iter >= 0L && res$iter <= 99L)
    expect_identical(res$output, character(0))
  }
  # The scan direction decides which of two roots is found.
  up <- solve_fx(-5, 0.05, 20, 40, 1e-7, 400)
  down <- solve_fx(-5, 20, 0.05, 40, 1e-7, 400)
  expect_lt(abs(E(up$alpha) + 5), 1e-7)
  expect_lt(abs(E(down$alpha) + 5), 1e-7)
  expect_true(up$alpha > 1 && up$alpha < 1.5)
  expect_true(down$alpha > 4.5 && down$alpha < 6)
})

# ---- errors -----------------------------------------------------------------
# Numerical failures are results with a warning, never an R error.

test_that("the iteration limit returns the last interpolated point with warning 402", {
  res <- solve_fx(0, 0.05, 4, 9, 0, 7)
  expect_identical(res$iter, 7L)
  expect_identical(res$output, warning_402)
  # The point returned is the one interpolated after seven updates: with a
  # larger limit the run goes on past it.
  expect_identical(res$alpha, model_fx(0, 0.05, 4, 9, 0, 7)$alpha)
  expect_false(identical(res$alpha, solve_fx(0, 0.05, 4, 9, 0, 8)$alpha))
  for (maxit in c(-1L, -100L)) {
    res <- solve_fx(0, 0.05, 4, 9, 1e-9, maxit)
    expect_identical(res$iter, 0L)
    expect_identical(res$output, warning_402)
  }
})

test_that("maxit = 0 returns the first interpolated point, whatever its value of F", {
  p <- scan_points(0.05, 4, 9)
  f <- vapply(p, E, 0)
  k <- which(f[-length(f)] * f[-1] <= 0)[1]
  a <- p[k]
  b <- p[k + 1]
  r <- (a * f[k + 1] - b * f[k]) / (f[k + 1] - f[k])
  for (tol in c(1e-12, 1e300)) {
    res <- solve_fx(0, 0.05, 4, 9, tol, 0)
    expect_identical(res$alpha, r)
    expect_identical(res$iter, 0L)
    expect_identical(res$output, warning_402)
  }
})

test_that("no sign change gives -999, -1 and warning 499", {
  for (rhs in c(1e4, -1e4)) {
    expect_identical(solve_fx(rhs, 0.05, 4, 9, 1e-9, 100),
                     list(alpha = -999, iter = -1L, output = warning_499))
  }
})

# ---- edge cases -------------------------------------------------------------

test_that("fewer than two scan points never bracket, even around a root", {
  expect_lt(E(0.05) * E(4), 0)
  for (nscan in c(1L, 0L, -1L, -20L)) {
    expect_identical(solve_fx(0, 0.05, 4, nscan, 1e-9, 100),
                     list(alpha = -999, iter = -1L, output = warning_499), info = nscan)
  }
})

test_that("two scan points examine the interval from afirst to alast only", {
  res <- solve_fx(0, 0.5, 1.2, 2, 1e-9, 300)
  expect_lt(abs(E(res$alpha)), 1e-9)
  expect_identical(res$output, character(0))
  expect_identical(res[1:2], model_fx(0, 0.5, 1.2, 2, 1e-9, 300)[1:2])
  # The root near 0.79 lies outside [0.05, 0.5] and outside [1, 4].
  expect_identical(solve_fx(0, 0.05, 0.5, 2, 1e-9, 100)$output, warning_499)
  expect_identical(solve_fx(0, 1, 4, 2, 1e-9, 100)$output, warning_499)
})

test_that("a downward scan finds the same root with the steps reversed", {
  up <- solve_fx(0, 0.05, 4, 9, 1e-10, 200)
  down <- solve_fx(0, 4, 0.05, 9, 1e-10, 200)
  expect_identical(down[1:2], model_fx(0, 4, 0.05, 9, 1e-10, 200)[1:2])
  expect_equal(down$alpha, up$alpha, tolerance = 1e-8)
  expect_identical(down$output, character(0))
})

test_that("F(afirst) = 0 takes the first interval at once", {
  afirst <- 0.3
  rhs <- E(afirst)  # F(afirst) is exactly 0
  res <- solve_fx(rhs, afirst, 4, 9, 1e-12, 50)
  expect_identical(res$alpha, afirst)
  expect_identical(res$iter, 0L)
  expect_identical(res$output, character(0))
  expect_identical(res[1:2], model_fx(rhs, afirst, 4, 9, 1e-12, 50)[1:2])
  # With maxit = 0 the limit is tested first: the exact root comes with 402.
  expect_identical(solve_fx(rhs, afirst, 4, 9, 1e-12, 0),
                   list(alpha = afirst, iter = 0L, output = warning_402))
})

test_that("a scan point with F exactly 0 ends the first interval that has it", {
  # Points by repeated addition: with afirst = 0.1 and step 0.3 the fourth point
  # differs from afirst + 3 step.
  p <- scan_points(0.1, 2.5, 9)
  expect_false(identical(p[4], 0.1 + 3 * 0.3))
  rhs <- E(p[4])
  res <- solve_fx(rhs, 0.1, 2.5, 9, 1e-300, 50)
  expect_identical(res, list(alpha = p[4], iter = 0L, output = character(0)))
})

test_that("a sign change only in the third interval is narrowed inside it", {
  root <- uniroot(E, c(0.5, 1.2), tol = 1e-14)$root
  afirst <- root - 0.25
  alast <- afirst + 0.7
  p <- scan_points(afirst, alast, 8)
  f <- vapply(p, E, 0)
  expect_identical(which(f[-8] * f[-1] <= 0), 3L)
  r1 <- (p[3] * f[4] - p[4] * f[3]) / (f[4] - f[3])
  expect_identical(solve_fx(0, afirst, alast, 8, 1e-12, 0)$alpha, r1)
  res <- solve_fx(0, afirst, alast, 8, 1e-10, 200)
  expect_identical(res$output, character(0))
  expect_true(res$alpha >= p[3] && res$alpha <= p[4])
  expect_identical(res[1:2], model_fx(0, afirst, alast, 8, 1e-10, 200)[1:2])
})

test_that("without observations F is -rhs everywhere", {
  for (n in c(0L, -2L)) {
    # rhs != 0: one sign at every scan point.
    expect_identical(rgfleqml(1.5, 0.05, 4, 9, 1e-9, 100, numeric(0), 2, integer(0), n = n),
                     list(alpha = -999, iter = -1L, output = warning_499))
    # rhs = 0: both ends of the first interval are exactly 0.
    expect_identical(rgfleqml(0, 0.05, 4, 9, 1e-9, 100, numeric(0), 2, integer(0), n = n),
                     list(alpha = -999, iter = -1L, output = warning_499))
  }
})

test_that("nmu is not read", {
  want <- solve_fx(0, 0.05, 4, 9, 1e-9, 100)
  for (nmu in c(0L, -1L, 1000L)) {
    expect_identical(solve_fx(0, 0.05, 4, 9, 1e-9, 100, nmu = nmu), want)
  }
})

# ---- agreement with independent estimates ----------------------------------

test_that("the root with rhs = 0 is the maximum-likelihood dispersion", {
  sample_nb <- local({
    set.seed(7)
    mu <- exp(seq(log(0.5), log(40), length.out = 8))
    idx <- sample(length(mu), 1000, replace = TRUE)
    list(y = rnbinom(length(idx), size = 1 / 0.35, mu = mu[idx]), mu = mu, idx = idx)
  })
  y <- sample_nb$y
  mu_obs <- sample_nb$mu[sample_nb$idx]
  res <- rgfleqml(0, 0.01, 5, 25, 1e-10, 1000, y, sample_nb$mu, sample_nb$idx)
  expect_identical(res$output, character(0))
  # The score equation from R's digamma, solved by uniroot.
  score <- function(a) sum(ref_scores(y, mu_obs, a)[, "s2"])
  expect_equal(res$alpha, uniroot(score, c(0.05, 2), tol = 1e-14)$root, tolerance = 1e-8)
  # The maximum of the log-likelihood.
  loglik <- function(a) sum(dnbinom(y, size = 1 / a, mu = mu_obs, log = TRUE))
  expect_equal(res$alpha, optimize(loglik, c(0.05, 2), maximum = TRUE, tol = 1e-10)$maximum,
               tolerance = 1e-5)
  skip_if_not_installed("MASS")
  theta <- MASS::theta.ml(y, mu_obs, limit = 100, eps = 1e-12)
  expect_equal(res$alpha, 1 / as.numeric(theta), tolerance = 1e-6)
})
