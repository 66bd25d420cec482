# nb_robust(): the estimator, its start, its grid and its covariance.

# ---- the estimate solves the robust equations ------------------------------

test_that("the estimate is a root of the robust equations written in R", {
  d <- nb_regression_data(1500, 0.5, seed = 11)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  expect_true(f$converged)
  expect_identical(f$status, "converged")
  x <- model.matrix(~ x1 + x2 + x3, d)
  ref <- reference_nb_pass(x, d$y, rep(0, nrow(d)), rep(1, nrow(d)), unname(coef(f)), f$alpha,
                           f$grid, psi = TRUE)
  spread <- sqrt(colSums(ref$psi^2))
  expect_lt(max(abs(ref$sum / spread)), 1e-7)
  expect_equal(unname(f$robustness_weights), unname(ref$weights), tolerance = 1e-10)
  expect_equal(f$theta, 1 / f$alpha)
})

test_that("the sandwich is J^-1 B J^-T with J from central differences of the equations", {
  d <- nb_regression_data(800, 1, seed = 12)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  x <- model.matrix(~ x1 + x2 + x3, d)
  ref <- reference_nb_pass(x, d$y, rep(0, nrow(d)), rep(1, nrow(d)), unname(coef(f)), f$alpha,
                           f$grid, psi = TRUE)
  ji <- solve(ref$jacobian)
  v <- ji %*% crossprod(ref$psi) %*% t(ji)
  expect_equal(unname(vcov(f, alpha = TRUE)), v, tolerance = 1e-5)
  expect_equal(f$SE.alpha, sqrt(v[5, 5]), tolerance = 1e-5)
  expect_equal(f$SE.theta, sqrt(v[5, 5]) / f$alpha^2, tolerance = 1e-5)
})

test_that("estfun and bread give the covariance in the sandwich package's convention", {
  skip_if_not_installed("sandwich")
  d <- nb_regression_data(600, 0.5, seed = 13)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  ef <- sandwich::estfun(f)
  b <- sandwich::bread(f)
  expect_identical(dim(ef), c(600L, 5L))
  expect_equal(b %*% sandwich::meat(f) %*% t(b) / 600, vcov(f, alpha = TRUE), tolerance = 1e-10)
  # sandwich() itself multiplies by the bread twice untransposed; the
  # Jacobian of the robust equations is not symmetric, so its result is
  # close to the covariance but not equal.
  expect_equal(sandwich::sandwich(f), vcov(f, alpha = TRUE), tolerance = 0.02)
})

# ---- against maximum likelihood on clean data ------------------------------

test_that("on clean data the fit is within a fraction of a standard error of glm.nb", {
  skip_if_not_installed("MASS")
  for (alpha in c(0.5, 2)) {
    d <- nb_regression_data(2000, alpha, seed = 14)
    f <- nb_robust(y ~ x1 + x2 + x3, data = d)
    m <- MASS::glm.nb(y ~ x1 + x2 + x3, data = d)
    se <- sqrt(diag(vcov(m)))
    expect_lt(max(abs(coef(f) - coef(m)) / se), 0.5)
    expect_lt(abs(f$alpha - 1 / m$theta) / f$SE.alpha, 0.5)
  }
})

test_that("a seeded small Monte Carlo run is centred on the true parameters", {
  reps <- 20
  est <- t(vapply(seq_len(reps), function(r) {
    d <- nb_regression_data(1000, 0.5, seed = 100 + r)
    f <- nb_robust(y ~ x1 + x2 + x3, data = d)
    stopifnot(f$converged)
    c(coef(f), alpha = f$alpha, se = sqrt(diag(vcov(f, alpha = TRUE))))
  }, numeric(10)))
  truth <- c(nb_regression_beta, alpha = 0.5)
  mc_se <- apply(est[, 1:5], 2, stats::sd) / sqrt(reps)
  expect_true(all(abs(colMeans(est[, 1:5]) - truth) < 3.5 * mc_se))
  # The sandwich standard errors match the spread of the estimates.
  ratio <- colMeans(est[, 6:10]) / apply(est[, 1:5], 2, stats::sd)
  expect_true(all(ratio > 0.6 & ratio < 1.6))
})

# ---- robustness -------------------------------------------------------------

test_that("5% of counts multiplied by 10 move glm.nb far and the robust fit little", {
  skip_if_not_installed("MASS")
  d <- nb_regression_data(2000, 0.5, seed = 15)
  set.seed(15)
  hit <- sample(nrow(d), 100)
  d$y[hit] <- d$y[hit] * 10
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  m <- suppressWarnings(MASS::glm.nb(y ~ x1 + x2 + x3, data = d))
  truth <- nb_regression_beta
  expect_true(f$converged)
  expect_lt(abs(f$alpha - 0.5), abs(1 / m$theta - 0.5) / 3)
  expect_lt(abs(coef(f)[[1]] - truth[[1]]), abs(coef(m)[[1]] - truth[[1]]) / 3)
  # Every multiplied count of at least 30 (3 before) is down-weighted.
  big <- hit[d$y[hit] >= 30]
  expect_true(all(weights(f, "robustness")[big] < 1))
})

test_that("Mallows x-weights from the MCD bound the pull of bad leverage points", {
  skip_if_not_installed("robustbase")
  skip_if_not_installed("MASS")
  d <- nb_regression_data(2000, 0.5, seed = 16)
  bad <- 1:60
  d$x1[bad] <- 8
  d$y[bad] <- 0
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, control = nb_robust_control(xweights = "mcd"))
  m <- suppressWarnings(MASS::glm.nb(y ~ x1 + x2 + x3, data = d))
  expect_lt(abs(coef(f)[["x1"]] - 0.5), abs(coef(m)[["x1"]] - 0.5) / 4)
  wx <- weights(f, "x")
  expect_true(all(wx[bad] < 0.2))
  expect_gt(stats::median(wx[-bad]), 0.99)
  expect_equal(weights(f, "combined"), wx * weights(f, "robustness"))
})

# ---- grids, the dispersion edge, convergence --------------------------------

test_that("shipped grids serve their efficiencies and another efficiency gets its own grid", {
  d <- nb_regression_data(500, 0.5, seed = 17)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  expect_identical(f$grid_info$source, "shipped")
  expect_identical(f$grid, vestrano:::default_correction_grid())
  for (eff in c(0.85, 0.9, 0.99)) {
    e <- nb_robust(y ~ x1 + x2 + x3, data = d, control = nb_robust_control(efficiency = eff))
    expect_identical(e$grid_info$source, "shipped")
    expect_equal(e$grid$target, eff)
  }
  g <- nb_robust(y ~ x1 + x2 + x3, data = d, control = nb_robust_control(efficiency = 0.92))
  expect_true(g$converged)
  expect_identical(g$grid_info$source, "built")
  expect_equal(g$grid$target, 0.92)
  expect_identical(g$grid$alo, 0)
  expect_gte(f$alpha, g$grid$alo)
  expect_lte(f$alpha, g$grid$ahi)
  # A grid given by the caller is used as it is.
  h <- nb_robust(y ~ x1 + x2 + x3, data = d, grid = g$grid)
  expect_identical(h$grid, g$grid)
  expect_identical(h$grid_info$source, "given")
})

test_that("under-dispersed counts put alpha at the Poisson limit, with a field and a warning", {
  set.seed(18)
  x <- stats::rnorm(1000)
  y <- stats::rbinom(1000, 30, stats::plogis(0.3 * x))
  expect_warning(f <- nb_robust(y ~ x), class = "nb_robust_poisson_limit")
  expect_true(f$alpha_at_edge)
  expect_identical(f$alpha, 0)
  expect_identical(f$theta, Inf)
  expect_true(is.na(f$SE.alpha))
  expect_true(f$converged)
  expect_lt(max(abs(coef(f) - coef(stats::glm(y ~ x, family = poisson)))), 0.05)
  expect_output(print(summary(f)), "Poisson limit")
  # A grid given without the limit holds alpha at its lowest node instead.
  g <- build_correction_grid(c(0.05, 0.1, 0.2), c(5, 10, 20, 40), progress = FALSE)
  expect_warning(h <- nb_robust(y ~ x, grid = g), class = "nb_robust_alpha_edge")
  expect_identical(h$alpha, 0.05)
  expect_output(print(summary(h)), "lower edge")
})

test_that("a fit that cannot converge says so with a status and a classed warning", {
  d <- nb_regression_data(500, 0.5, seed = 19)
  expect_warning(f <- nb_robust(y ~ x1 + x2 + x3, data = d, start = c(3, 0, 0, 0, 5),
                                control = nb_robust_control(maxit = 1)),
                 class = "nb_robust_convergence")
  expect_false(f$converged)
  expect_identical(f$status, "maxit")
  expect_identical(f$iter, 1L)
})

test_that("a start given with alpha skips the robust start and reaches the same root", {
  d <- nb_regression_data(500, 0.5, seed = 20)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  g <- nb_robust(y ~ x1 + x2 + x3, data = d, start = c(0.5, 0, 0, 0, 1))
  expect_equal(coef(g), coef(f), tolerance = 1e-6)
  expect_equal(g$alpha, f$alpha, tolerance = 1e-6)
})

# ---- designs ------------------------------------------------------------------

test_that("a factor level with only zero counts goes to a large negative coefficient", {
  skip_if_not_installed("MASS")
  set.seed(21)
  grp <- factor(rep(c("a", "b", "c"), each = 200))
  y <- stats::rnbinom(600, mu = c(a = 4, b = 8, c = 1)[as.character(grp)], size = 2)
  y[grp == "c"] <- 0
  f <- nb_robust(y ~ grp)
  expect_true(f$converged)
  expect_lt(coef(f)[["grpc"]], -10)
  expect_identical(unname(f$separated), c(FALSE, FALSE, TRUE))
  # The stand-in of its infinite variance: huge, finite, no covariances.
  expect_gt(vcov(f)[["grpc", "grpc"]], 1e8 * coef(f)[["grpc"]]^2 * 0.99)
  expect_identical(unname(vcov(f)["grpc", c(1, 2)]), c(0, 0))
  # The other levels are estimated as without the empty one.
  keep <- grp != "c"
  g <- nb_robust(y[keep] ~ droplevels(grp[keep]))
  expect_equal(unname(coef(f)[1:2]), unname(coef(g)), tolerance = 1e-4)
  expect_equal(f$alpha, g$alpha, tolerance = 1e-4)
  expect_equal(sqrt(diag(vcov(f)))[1:2], sqrt(diag(vcov(g))), tolerance = 1e-3,
               ignore_attr = TRUE)
})

test_that("aliased columns get NA coefficients and the rest is the fit without them", {
  d <- nb_regression_data(500, 0.5, seed = 22)
  d$x4 <- d$x1 - d$x2
  f <- nb_robust(y ~ x1 + x2 + x4 + x3, data = d)
  g <- nb_robust(y ~ x1 + x2 + x3, data = d)
  expect_true(is.na(coef(f)[["x4"]]))
  expect_equal(coef(f)[names(coef(g))], coef(g))
  expect_identical(f$rank, 4L)
  v <- vcov(f)
  expect_true(all(is.na(v["x4", ])))
  expect_equal(v[names(coef(g)), names(coef(g))], vcov(g))
  expect_identical(dim(vcov(f, complete = FALSE)), c(4L, 4L))
  expect_output(print(summary(f)), "1 not defined because of singularities")
  expect_equal(predict(f), predict(g))
})

test_that("missing values are dropped, and na.exclude pads residuals, fitted values and weights", {
  d <- nb_regression_data(400, 0.5, seed = 23)
  d$x1[c(3, 50)] <- NA
  d$y[7] <- NA
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, na.action = na.exclude)
  g <- nb_robust(y ~ x1 + x2 + x3, data = d[-c(3, 7, 50), ])
  expect_equal(coef(f), coef(g))
  expect_identical(nobs(f), 397L)
  for (r in list(residuals(f), residuals(f, "pearson"), fitted(f), weights(f, "robustness"),
                 predict(f))) {
    expect_length(r, 400)
    expect_identical(unname(which(is.na(r))), c(3L, 7L, 50L))
  }
  h <- nb_robust(y ~ x1 + x2 + x3, data = d)
  expect_length(residuals(h), 397)
})

test_that("prior weights of 2 count an observation twice", {
  d <- nb_regression_data(300, 0.5, seed = 24)
  w <- rep(1:2, length.out = 300)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, weights = w)
  g <- nb_robust(y ~ x1 + x2 + x3, data = d[rep(seq_len(300), w), ])
  expect_equal(coef(f), coef(g), tolerance = 1e-6)
  expect_equal(f$alpha, g$alpha, tolerance = 1e-6)
})

test_that("an offset enters the linear predictor with coefficient 1", {
  d <- nb_regression_data(600, 0.5, seed = 25)
  expo <- rep(c(1, 3), 300)
  d$y <- stats::rnbinom(600, mu = expo * exp(1 + 0.5 * d$x1), size = 2)
  f <- nb_robust(y ~ x1 + offset(log(expo)), data = d)
  g <- nb_robust(y ~ x1, data = d, offset = log(expo))
  expect_equal(coef(f), coef(g))
  expect_equal(unname(fitted(f)), unname(expo * exp(drop(cbind(1, d$x1) %*% coef(f)))))
  nd <- data.frame(x1 = c(0, 1), expo = c(1, 10))
  expect_equal(unname(predict(f, nd)), log(nd$expo) + coef(f)[[1]] + coef(f)[[2]] * nd$x1)
})

test_that("nb_robust_fit() on a matrix gives what the formula front end gives", {
  d <- nb_regression_data(400, 0.5, seed = 26)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d)
  x <- model.matrix(~ x1 + x2 + x3, d)
  g <- nb_robust_fit(x, d$y)
  expect_equal(g$coefficients, coef(f))
  expect_equal(g$alpha, f$alpha)
})

test_that("x-weights given as a vector enter the equations as prior weights do", {
  d <- nb_regression_data(400, 0.5, seed = 27)
  v <- rep(c(0.5, 1, 2), length.out = 400)
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, control = nb_robust_control(xweights = v))
  g <- nb_robust(y ~ x1 + x2 + x3, data = d, weights = v)
  expect_equal(coef(f), coef(g), tolerance = 1e-8)
  expect_equal(f$alpha, g$alpha, tolerance = 1e-8)
  expect_equal(weights(f, "x"), v)
  expect_equal(weights(f, "prior"), rep(1, 400))
})

test_that("a grid built here is rebuilt when the dispersion leaves it", {
  d <- nb_regression_data(600, 3, seed = 28)
  ctl <- nb_robust_control(efficiency = 0.92)
  # The start's alpha is far too small: the first grid ends at 1.
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, control = ctl, start = c(1, 0.5, -0.3, 0.4, 0.2))
  expect_true(f$converged)
  expect_gte(f$grid_info$rebuilds, 1L)
  expect_identical(f$grid_info$source, "built")
  expect_true(f$alpha > f$grid$alo && f$alpha < f$grid$ahi)
  g <- nb_robust(y ~ x1 + x2 + x3, data = d, control = ctl, grid = f$grid)
  expect_equal(coef(g), coef(f), tolerance = 1e-6)
  expect_equal(g$alpha, f$alpha, tolerance = 1e-6)
})

test_that("trace prints one line per iteration", {
  d <- nb_regression_data(300, 0.5, seed = 29)
  out <- capture.output(f <- nb_robust(y ~ x1, data = d, trace = TRUE))
  expect_true(length(out) >= f$iter + 1)
  expect_match(out[1], "^nb_robust: iteration 0")
})

test_that("the columns kept from the cross-products are those qr() keeps", {
  set.seed(71)
  n <- 400
  z <- matrix(rnorm(n * 3), n)
  g <- factor(rep(c("a", "b", "c"), length.out = n))
  dummies <- stats::model.matrix(~ g - 1)
  cases <- list(full = cbind(1, z),
                copy = cbind(1, z, z[, 2]),
                zero = cbind(1, 0, z),
                trap = cbind(1, dummies, z[, 1]),
                near = cbind(1, z, z[, 1] + 1e-9 * rnorm(n)),
                shifted = cbind(1, 1e6 + z[, 1], z[, 2]),
                scaled = cbind(1e-8 * z[, 1], 1e8, z[, 2]))
  for (k in names(cases)) {
    x <- cases[[k]]
    q <- qr(x)
    expect_identical(vestrano:::design_columns(x), sort(q$pivot[seq_len(q$rank)]), info = k)
  }
})
