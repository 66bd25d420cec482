# One pass of the robust negative binomial regression with the biweight
# (1 - |z|^2/c^2)^2, which is 0 from the bound on: robust_nb_pass() on a
# grid marked for it, against the pass written in R.

pass <- function(...) vestrano:::robust_nb_pass(...)

test_that("the biweight pass matches the pass written in R, and its Jacobian the differences", {
  cases <- list(
    list(grid = engine_biweight_grid(), beta = c(1.2, 0.5, -0.3), alpha = 0.8, offset = 0),
    list(grid = engine_biweight_grid(engine_uniform_grid()), beta = c(1.2, 0.5), alpha = 0.6,
         offset = 0.1),
    list(grid = engine_biweight_grid(engine_irregular_grid()), beta = c(1.5, 0.4, -0.3),
         alpha = 1.2, offset = 0),
    # dispersion beyond the axis, means below and above it
    list(grid = engine_biweight_grid(), beta = c(1.5, 1.8), alpha = 0.2, offset = 0),
    # the Poisson limit (the dispersion column one-sided, from the right)
    list(grid = engine_biweight_grid(engine_boundary_grid()), beta = c(1.5, 0.4), alpha = 0,
         offset = 0))
  for (cs in cases) {
    p <- length(cs$beta)
    d <- engine_data(300, cs$beta, max(cs$alpha, 0.05), seed = 5)
    off <- rep(cs$offset, 300)
    r <- engine_pass(d, cs$beta, cs$alpha, cs$grid, psi = TRUE, offset = off)
    ref <- reference_nb_pass(d$x, d$y, off, d$w, cs$beta, cs$alpha, cs$grid, psi = TRUE)
    # Weights 0, partial weights, and (the biweight is below 1 for every z
    # but 0) no weight of 1.
    expect_true(any(r$weights == 0) && any(r$weights > 0 & r$weights < 1))
    expect_equal(r$weights, ref$weights, tolerance = 1e-10)
    expect_equal(r$psi, ref$psi, tolerance = 1e-10)
    expect_equal(r$sum, ref$sum, tolerance = 1e-10)
    expect_equal(r$meat, ref$meat, tolerance = 1e-10)
    expect_equal(c(r$wsum, r$wtotal), c(ref$wsum, ref$wtotal), tolerance = 1e-12)
    expect_identical(unname(r$outside), ref$outside)
    # Central differences of the sums; at alpha = 0 the dispersion column by
    # one-sided ones from the right (extrapolated to h = 0 from h and 2h).
    f <- function(b, a) engine_pass(d, b, a, cs$grid, offset = off)$sum
    if (cs$alpha > 0) {
      num <- engine_central_jacobian(function(th) f(th[1:p], th[p + 1]), c(cs$beta, cs$alpha))
      expect_lt(engine_rel_error(r$jacobian, num), 1e-6)
      expect_lt(engine_rel_error(r$jacobian, ref$jacobian), 1e-6)
    } else {
      num <- engine_central_jacobian(function(b) f(b, 0), cs$beta)
      expect_lt(engine_rel_error(r$jacobian[, 1:p], num), 1e-6)
      h <- 1e-6
      right <- 2 * (f(cs$beta, h) - r$sum) / h - (f(cs$beta, 2 * h) - r$sum) / (2 * h)
      expect_lt(engine_rel_error(r$jacobian[, p + 1], right), 1e-6)
    }
  }
})

test_that("the weight slope is right where observations cross the bound", {
  # A step that moves observations across |z| = c: the sums change
  # smoothly (the biweight and its slope are 0 at the bound), so the
  # Jacobian predicts the change to second order.
  g <- engine_biweight_grid()
  d <- engine_data(2000, c(1.2, 0.5, -0.3), 0.8, seed = 9)
  th <- c(1.2, 0.5, -0.3, 0.8)
  r <- engine_pass(d, th[1:3], th[4], g)
  step <- c(0.02, -0.03, 0.02, 0.05)
  errors <- vapply(c(1, 0.5), function(s) {
    moved <- engine_pass(d, th[1:3] + s * step[1:3], th[4] + s * step[4], g)
    expect_true(any((moved$weights == 0) != (r$weights == 0)))
    max(abs(moved$sum - r$sum - s * drop(r$jacobian %*% step)))
  }, 0)
  # halving the step quarters the error of the linear prediction (or less)
  expect_lt(errors[2], errors[1] / 3)
})

test_that("with the biweight every number of threads gives the same doubles", {
  d <- engine_factor_data(3 * 8192 + 100)
  g <- engine_biweight_grid()
  run <- function(threads, ...) {
    pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, g, threads = threads, ...)
  }
  one <- run(1L, psi = TRUE)
  expect_true(any(one$weights == 0 & d$w > 0))
  for (k in c(2L, 4L)) expect_identical(run(k, psi = TRUE), one)
  v <- stats::runif(nrow(d$x))
  expect_identical(run(1L, meat_weights = v), run(4L, meat_weights = v))
})

test_that("observations of biweight 0 add nothing but their weight to wtotal", {
  d <- engine_data(600, c(1.2, 0.5, -0.3), 0.8, seed = 7)
  g <- engine_biweight_grid()
  beta <- c(1.2, 0.5, -0.3)
  # A count whose mean underflows to 0 cannot be scored: its weight is 0
  # and its scores do not reach the sums (the Huber-type weight gives it 1
  # and not-a-number sums).
  d$x[2, ] <- c(1, -1600, 0)
  r <- engine_pass(d, beta, 0.8, g, psi = TRUE)
  zero <- r$weights == 0
  expect_identical(r$mu[2], 0)
  expect_true(zero[2] && sum(zero) > 5)
  expect_true(all(r$psi[zero, ] == 0))
  expect_true(anyNA(engine_pass(d, beta, 0.8, engine_log_grid())$sum))
  sub <- list(x = d$x[!zero, ], y = d$y[!zero], offset = d$offset[!zero], w = d$w[!zero])
  r1 <- engine_pass(sub, beta, 0.8, g, psi = TRUE)
  for (v in c("sum", "jacobian", "meat", "wsum")) expect_identical(r[[v]], r1[[v]])
  expect_identical(r$psi[!zero, ], r1$psi)
  expect_equal(r$wtotal, sum(d$w), tolerance = 1e-14)
  expect_identical(r$mu_range, range(r$mu))
  # With meat weights too.
  v <- stats::runif(600)
  expect_identical(pass(d$x, d$y, d$offset, d$w, beta, 0.8, g, meat_weights = v)$meat,
                   pass(sub$x, sub$y, sub$offset, sub$w, beta, 0.8, g,
                        meat_weights = v[!zero])$meat)
})

test_that("the grid's weight is checked, and the native entry checks its code", {
  g <- engine_log_grid()
  x <- cbind(1, c(0.1, 0.2, 0.3))
  bad <- g
  bad$weight <- "tukey"
  expect_error(pass(x, c(1, 2, 3), rep(0, 3), rep(1, 3), c(1, 0), 0.7, bad),
               "'grid$weight' must be one of \"huber\", \"biweight\"", fixed = TRUE)
  # A grid that does not say is made for the Huber-type weight.
  huber <- g
  huber$weight <- "huber"
  expect_identical(pass(x, c(1, 2, 30), rep(0, 3), rep(1, 3), c(1, 0), 0.7, huber),
                   pass(x, c(1, 2, 30), rep(0, 3), rep(1, 3), c(1, 0), 0.7, g))
  gp <- vestrano:::check_any_grid(g)
  call <- function(weight) {
    .Call(vestrano:::C_fit_pass, x, c(1, 2, 3), rep(0, 3), rep(1, 3), c(1, 0), 0.7, gp$agrid,
          gp$mgrid, gp$tables, FALSE, TRUE, NULL, 1L, weight, TRUE)
  }
  expect_type(call(1L), "list")
  for (w in list(2L, -1L, NA_integer_, 1, c(0L, 1L), "biweight")) {
    expect_error(call(w), "'weight'")
  }
})
