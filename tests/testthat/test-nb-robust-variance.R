# The sandwich under frequency weights and separation; what the fit says
# about its grid; MCD x-weights with a covariate of no robust spread.

# ---- frequency weights ------------------------------------------------------

test_that("a prior weight of 2 gives the standard errors of the duplicated row", {
  d <- nb_regression_data(300, 0.5, seed = 61)
  w <- rep(c(1, 2, 1, 3), length.out = 300)
  dup <- d[rep(seq_len(300), w), ]
  v <- rep(c(0.5, 1, 2), length.out = 300)
  cases <- list(none = list(f = nb_robust_control(), g = nb_robust_control()),
                given = list(f = nb_robust_control(xweights = v),
                             g = nb_robust_control(xweights = rep(v, w))))
  for (k in names(cases)) {
    f <- nb_robust(y ~ x1 + x2 + x3, data = d, weights = w, control = cases[[k]]$f)
    g <- nb_robust(y ~ x1 + x2 + x3, data = dup, control = cases[[k]]$g)
    se_f <- sqrt(diag(vcov(f, alpha = TRUE)))
    se_g <- sqrt(diag(vcov(g, alpha = TRUE)))
    expect_equal(se_f, se_g, tolerance = 1e-8, info = k)
    expect_equal(f$SE.alpha, g$SE.alpha, tolerance = 1e-8, info = k)
  }
  # The meat of x-weights v: prior * v^2 times the unweighted psi psi'.
  skip_if_not_installed("sandwich")
  f <- nb_robust(y ~ x1 + x2 + x3, data = d, weights = w, control = cases$given$f)
  psi <- sandwich::estfun(f)
  # The last pass formed the meat; the terms made again give the same one.
  expect_equal(unname(f$meat), unname(crossprod(psi / sqrt(w))), tolerance = 1e-12)
  expect_lt(max(abs(colSums(psi) - f$equations) / sqrt(diag(f$meat))), 1e-12)
  u <- psi / (w * v)
  meat <- crossprod(u * sqrt(w) * v)
  jinv <- solve(f$jacobian)
  expect_equal(unname(vcov(f, alpha = TRUE)), unname(jinv %*% meat %*% t(jinv)),
               tolerance = 1e-8)
})

# ---- separation -------------------------------------------------------------

test_that("a separated level poisons neither predictions nor tests of the others", {
  d <- separated_data(150, seed = 62)
  f <- nb_robust(y ~ grp + x, data = d)
  keep <- d$grp != "c"
  g <- nb_robust(y ~ grp + x, data = droplevels(d[keep, ]))
  pf <- predict(f, se.fit = TRUE)
  pg <- predict(g, se.fit = TRUE)
  expect_true(all(is.finite(pf$se.fit[keep])))
  expect_true(all(is.infinite(pf$se.fit[!keep])))
  expect_equal(unname(pf$se.fit[keep]), unname(pg$se.fit), tolerance = 1e-4)
  nd <- data.frame(grp = c("a", "b", "c"), x = 0)
  expect_identical(unname(is.finite(predict(f, nd, se.fit = TRUE)$se.fit)), c(TRUE, TRUE, FALSE))
  others <- c("(Intercept)", "grpb", "x")
  expect_equal(vcov(f)[others, others], vcov(g), tolerance = 1e-4, ignore_attr = TRUE)
  expect_equal(f$SE.alpha, g$SE.alpha, tolerance = 1e-4)
  skip_if_not_installed("car")
  expect_equal(car::linearHypothesis(f, c("x = 0", "grpb = 0"))[2, "Chisq"],
               car::linearHypothesis(g, c("x = 0", "grpb = 0"))[2, "Chisq"], tolerance = 1e-4)
  expect_equal(car::Anova(f)["x", "Chisq"], car::Anova(g)["x", "Chisq"], tolerance = 1e-4)
})

# ---- the grid ------------------------------------------------------------------

test_that("grid_info says where the grid came from and how much of the fit it covers", {
  skip_if_not_installed("MASS")
  fit <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine)
  info <- fit$grid_info
  expect_identical(info$source, "shipped")
  expect_identical(info$mu_outside, 0L)
  expect_equal(info$fitted_mu_range, range(fitted(fit)))
  given <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine, grid = fit$grid)
  expect_identical(given$grid_info$source, "given")
  # An efficiency with no shipped grid gets a grid built for the fit, which
  # covers every fitted mean.
  u <- update(fit, efficiency = 0.92)
  expect_identical(u$grid_info$source, "built")
  expect_identical(u$grid_info$mu_outside, 0L)
  # A caller's grid that ends below the largest fitted means is reported.
  small <- build_correction_grid(c(0, 0.5, 1, 2), c(1, 5, 10, 25), progress = FALSE)
  expect_warning(v <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine, grid = small),
                 class = "nb_robust_grid_coverage")
  out <- fitted(v) > small$mhi
  expect_identical(v$grid_info$source, "given")
  expect_identical(v$grid_info$mu_outside, sum(out))
  expect_equal(v$grid_info$mu_outside_share, mean(out))
  expect_warning(nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine, grid = small),
                 sprintf("fitted means reach %s, the grid's mean axis ends at %s",
                         format(signif(max(fitted(v)), 3)), format(signif(small$mhi, 3))),
                 fixed = TRUE)
})

test_that("means beyond the shipped grid get a grid of their own; a caller's miss is measured", {
  skip_if_not_installed("MASS")
  set.seed(63)
  x <- stats::rnorm(300)
  # Means around 1e5: the shipped grid's mean axis ends at 1e4.
  big <- stats::rnbinom(300, mu = exp(11.5 + 0.3 * x), size = 2)
  f <- nb_robust(big ~ x)
  expect_identical(f$grid_info$source, "built")
  expect_gte(f$grid$mhi, stats::quantile(fitted(f), 0.999, names = FALSE) * (1 - 1e-8))
  expect_lt(f$grid_info$mu_outside_share, 0.01)
  # A caller's grid that ends far below the dispersion of the counts.
  small <- build_correction_grid(c(0, 0.1, 0.3), c(1, 10, 100, 1000), progress = FALSE)
  y <- stats::rnbinom(300, mu = exp(3 + 0.5 * x), size = 0.2)
  ws <- list()
  g <- withCallingHandlers(nb_robust(y ~ x, grid = small), warning = function(w) {
    ws[[length(ws) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  cov_w <- Filter(function(w) inherits(w, "nb_robust_grid_coverage"), ws)
  expect_length(cov_w, 1L)
  expect_true(g$grid_info$alpha_outside)
  expect_match(conditionMessage(cov_w[[1L]]),
               sprintf(paste("alpha = %s lies above the grid's alpha axis, which ends at %s",
                             "(a factor %s)"),
                       format(signif(g$alpha, 3)), format(signif(small$ahi, 3)),
                       format(signif(g$alpha / small$ahi, 3))), fixed = TRUE)
})

# ---- MCD x-weights -------------------------------------------------------------

test_that("xweights = \"mcd\" leaves out a covariate of no robust spread, and says so", {
  skip_if_not_installed("robustbase")
  set.seed(64)
  n <- 800
  d <- data.frame(stays = stats::rbinom(n, 3, 0.1), x = stats::rnorm(n), z = stats::rnorm(n))
  d$y <- stats::rnbinom(n, mu = exp(1 + 0.3 * d$stays + 0.4 * d$x), size = 2)
  d$x[1:20] <- 9
  # covMcd draws random subsets: the same seed for both fits.
  set.seed(65)
  expect_warning(f <- nb_robust(y ~ stays + x + z, data = d, xweights = "mcd"),
                 "'stays' left out", class = "nb_robust_xweights")
  expect_true(f$converged)
  expect_true(all(weights(f, "x")[1:20] < 0.1))
  # The weights are those of the MCD distances of the other columns.
  set.seed(65)
  g <- nb_robust(y ~ x + z, data = d, xweights = "mcd")
  expect_equal(weights(f, "x"), weights(g, "x"))
  skip_if_not_installed("AER")
  e <- new.env()
  utils::data("NMES1988", package = "AER", envir = e)
  expect_warning(h <- nb_robust(visits ~ hospital + chronic + school, data = e$NMES1988,
                                xweights = "mcd"),
                 "'hospital'", class = "nb_robust_xweights")
  expect_true(h$converged)
})
