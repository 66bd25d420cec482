# nb_robust() on the whole range alpha >= 0: Poisson and under-dispersed
# counts at the Poisson limit, weak over-dispersion, tiny samples, other
# efficiencies, and no root with collapsed weights reported as an estimate.

boundary_counts <- function(n, m, alpha, seed, slope = 0.3) {
  set.seed(seed)
  x <- stats::rnorm(n)
  mu <- m * exp(slope * x)
  y <- if (alpha == 0) stats::rpois(n, mu) else stats::rnbinom(n, mu = mu, size = 1 / alpha)
  data.frame(y = y, x = x)
}

# The fit with its warnings collected by class.
fit_quietly <- function(...) {
  classes <- character()
  fit <- withCallingHandlers(nb_robust(...), warning = function(w) {
    classes <<- c(classes, class(w)[1L])
    invokeRestart("muffleWarning")
  })
  fit$warned <- classes
  fit
}

# How far the coefficients of a fit lie from a reference fit, in the
# reference's standard errors.
se_distance <- function(fit, ref) {
  max(abs(coef(fit) - coef(ref)) / sqrt(diag(stats::vcov(ref))))
}

test_that("Poisson counts: alpha at the limit or within 3 standard errors of it", {
  n <- 2000
  for (m in c(1, 5, 50, 500, 5000)) {
    d <- boundary_counts(n, m, 0, seed = 20 + m)
    f <- fit_quietly(y ~ x, data = d)
    pois <- stats::glm(y ~ x, family = stats::poisson, data = d)
    expect_true(f$converged, info = paste("mean", m))
    expect_gt(mean(f$robustness_weights), 0.8)
    if (f$alpha == 0) {
      expect_true("nb_robust_poisson_limit" %in% f$warned, info = paste("mean", m))
      expect_true(is.na(f$SE.alpha))
      expect_identical(f$theta, Inf)
    } else {
      expect_lt(f$alpha, 3 * sqrt(2 / (n * m^2)))
      expect_false("nb_robust_poisson_limit" %in% f$warned)
    }
    expect_lt(se_distance(f, pois), 0.5)
    expect_true(all(is.finite(sqrt(diag(vcov(f))))))
  }
})

test_that("weak over-dispersion at large means is estimated as glm.nb estimates it", {
  skip_if_not_installed("MASS")
  cases <- data.frame(m = c(1000, 1000, 1000, 100), alpha = c(5e-4, 1e-3, 3e-3, 5e-3))
  for (k in seq_len(nrow(cases))) {
    d <- boundary_counts(2000, cases$m[k], cases$alpha[k], seed = 40 + k)
    f <- fit_quietly(y ~ x, data = d)
    ml <- MASS::glm.nb(y ~ x, data = d)
    info <- sprintf("mean %g, alpha %g", cases$m[k], cases$alpha[k])
    expect_true(f$converged, info = info)
    expect_length(f$warned, 0L)
    expect_lt(abs(f$alpha - 1 / ml$theta) / f$SE.alpha, 1)
    expect_lt(se_distance(f, ml), 0.5)
  }
})

test_that("under-dispersed counts and Poisson-like data sets sit at the Poisson limit", {
  set.seed(61)
  x <- stats::rnorm(500)
  y <- stats::rbinom(500, 20, stats::plogis(0.2 * x))
  sets <- list(binomial = list(formula = y ~ x, data = data.frame(y = y, x = x)),
               all_equal = list(formula = y ~ 1, data = data.frame(y = rep(5, 30))))
  if (requireNamespace("MASS", quietly = TRUE)) {
    sets$insurance <- list(formula = Claims ~ District + Group + Age + offset(log(Holders)),
                           data = MASS::Insurance)
  }
  if (requireNamespace("robustbase", quietly = TRUE)) {
    e <- new.env()
    utils::data("possumDiv", package = "robustbase", envir = e)
    sets$possum <- list(formula = Diversity ~ Shrubs + Stumps + Stags + Bark + Habitat + BAcacia +
                          eucalyptus + aspect, data = e$possumDiv)
  }
  for (nm in names(sets)) {
    s <- sets[[nm]]
    f <- fit_quietly(s$formula, data = s$data)
    pois <- stats::glm(s$formula, family = stats::poisson, data = s$data)
    expect_true(f$converged, info = nm)
    expect_identical(f$alpha, 0, info = nm)
    expect_true("nb_robust_poisson_limit" %in% f$warned, info = nm)
    expect_true(f$alpha_at_edge)
    expect_lt(se_distance(f, pois), 1)
  }
})

test_that("at the Poisson limit the covariance is the sandwich of the Poisson equations", {
  set.seed(71)
  d <- data.frame(x = stats::rnorm(1500))
  d$y <- stats::rbinom(1500, 40, stats::plogis(0.3 * d$x))  # under-dispersed
  f <- fit_quietly(y ~ x, data = d)
  expect_identical(f$alpha, 0)
  x <- stats::model.matrix(~ x, d)
  ref <- reference_nb_pass(x, d$y, rep(0, nrow(d)), rep(1, nrow(d)), unname(coef(f)), 0, f$grid,
                           psi = TRUE)
  jb <- solve(ref$jacobian[1:2, 1:2])
  v <- jb %*% crossprod(ref$psi[, 1:2]) %*% t(jb)
  expect_equal(unname(vcov(f)), v, tolerance = 1e-5)
  expect_true(all(is.na(vcov(f, alpha = TRUE)[3, ])))
})

test_that("a start at the trivial root is never reported as a converged estimate", {
  # From these coefficients and this dispersion every robustness weight is
  # below 1e-20 and every equation is all but 0.
  d <- boundary_counts(2000, 50, 0, seed = 1)
  f <- fit_quietly(y ~ x, data = d, start = c(-45.6, 2.27, 342))
  if (f$converged) {
    pois <- stats::glm(y ~ x, family = stats::poisson, data = d)
    expect_gt(mean(f$robustness_weights), 0.8)
    expect_lt(se_distance(f, pois), 0.5)
  } else {
    expect_true(f$status %in% c("collapsed", "no decrease of the equations", "maxit"))
    expect_true("nb_robust_convergence" %in% f$warned || "nb_robust_collapse" %in% f$warned)
  }
})

test_that("tiny samples with many coefficients converge", {
  for (case in list(c(n = 20, p = 6), c(n = 50, p = 10))) {
    n <- case[["n"]]
    p <- case[["p"]]
    ok <- vapply(1:15, function(r) {
      set.seed(r)
      x <- matrix(stats::rnorm(n * (p - 1)), n)
      y <- stats::rnbinom(n, mu = exp(1 + x %*% rep(0.2, p - 1)), size = 2)
      f <- fit_quietly(y ~ x, data = data.frame(y = y, x = I(x)))
      f$converged && mean(f$robustness_weights) > 0.5
    }, logical(1))
    expect_true(all(ok), info = sprintf("n = %d, p = %d: %d of 15", n, p, sum(ok)))
  }
})

test_that("a single observation cannot identify alpha: it is held at the limit, with a warning", {
  f <- fit_quietly(y ~ 1, data = data.frame(y = 7))
  expect_identical(f$alpha, 0)
  expect_true("nb_robust_alpha_unidentified" %in% f$warned)
  # One count: its centred mean score vanishes, y / mu - 1 = a1, near mu = y.
  expect_equal(unname(coef(f)), log(7), tolerance = 0.01)
})

test_that("counts beyond the reach of the grids are refused at once", {
  set.seed(81)
  x <- stats::rnorm(100)
  y <- round(1e9 * exp(0.3 * x) * stats::rgamma(100, 2, 2))
  expect_error(nb_robust(y ~ x), "too large for the correction grids")
})

test_that("the shipped efficiencies fit without a build, contaminated or not", {
  for (eff in c(0.85, 0.9, 0.99)) {
    for (case in list(c(m = 3, alpha = 5), c(m = 0.55, alpha = 1), c(m = 50, alpha = 0.05))) {
      d <- boundary_counts(1000, case[["m"]], case[["alpha"]], seed = 90 + 10 * eff)
      bad <- seq(1, 1000, by = 20)
      d$y[bad] <- d$y[bad] * 10L
      f <- fit_quietly(y ~ x, data = d, efficiency = eff)
      info <- sprintf("efficiency %g, mean %g, alpha %g", eff, case[["m"]], case[["alpha"]])
      expect_true(f$converged, info = info)
      expect_identical(f$grid_info$source, "shipped", info = info)
      expect_gt(mean(f$robustness_weights), 0.5)
      expect_lt(abs(log(f$alpha / case[["alpha"]])), log(3))
    }
  }
})
