# Methods of the "nb_robust" fit.

fit_d <- nb_regression_data(600, 0.5, seed = 31)
fit_f <- nb_robust(y ~ x1 + x2 + x3, data = fit_d)

test_that("the class stands alone and the generics find their methods", {
  expect_identical(class(fit_f), "nb_robust")
  expect_false(inherits(fit_f, "glm"))
  expect_identical(names(coef(fit_f)), c("(Intercept)", "x1", "x2", "x3"))
  expect_identical(dimnames(vcov(fit_f)), list(names(coef(fit_f)), names(coef(fit_f))))
  expect_identical(rownames(vcov(fit_f, alpha = TRUE))[5], "alpha")
  expect_identical(nobs(fit_f), 600L)
  expect_equal(formula(fit_f), y ~ x1 + x2 + x3, ignore_attr = TRUE)
  expect_identical(dim(model.frame(fit_f)), c(600L, 4L))
  expect_identical(fit_f$df.residual, 596L)
  for (field in c("coefficients", "fitted.values", "linear.predictors", "residuals", "weights",
                  "prior.weights", "df.residual", "converged", "iter", "call", "terms", "model",
                  "xlevels", "contrasts", "na.action", "offset", "alpha", "theta", "SE.alpha",
                  "SE.theta", "vcov", "robustness_weights", "grid_info", "status")) {
    expect_true(field %in% names(fit_f), info = field)
  }
})

test_that("a fit made without its model frame finds it again", {
  f <- nb_robust(y ~ x1 + x2 + x3, data = fit_d, model = FALSE, y = FALSE)
  expect_null(f$model)
  expect_null(f$y)
  expect_identical(dim(model.frame(f)), c(600L, 4L))
  expect_equal(residuals(f, "pearson"), residuals(fit_f, "pearson"))
})

test_that("confint gives Wald intervals from the sandwich", {
  ci <- confint(fit_f, level = 0.9)
  se <- sqrt(diag(vcov(fit_f)))
  expect_equal(ci[, 1], coef(fit_f) - stats::qnorm(0.95) * se)
  expect_equal(ci[, 2], coef(fit_f) + stats::qnorm(0.95) * se)
  expect_identical(rownames(confint(fit_f, "x1")), "x1")
})

test_that("summary tabulates z-tests and the dispersion with its standard errors", {
  s <- summary(fit_f)
  tab <- s$coefficients
  se <- sqrt(diag(vcov(fit_f)))
  expect_equal(tab[, "Std. Error"], se)
  expect_equal(tab[, "z value"], coef(fit_f) / se)
  expect_equal(tab[, "Pr(>|z|)"], 2 * stats::pnorm(-abs(coef(fit_f) / se)))
  expect_equal(s$dispersion["theta", 1], 1 / fit_f$alpha)
  out <- capture.output(print(s))
  expect_true(any(grepl("alpha", out)))
  expect_true(any(grepl("z value", out)))
  expect_output(print(fit_f), "theta = 1/alpha")
})

test_that("the residuals are those of the negative binomial formulas", {
  skip_if_not_installed("MASS")
  y <- fit_d$y
  mu <- fitted(fit_f)
  a <- fit_f$alpha
  expect_equal(residuals(fit_f, "response"), y - mu)
  expect_equal(residuals(fit_f, "working"), (y - mu) / mu)
  expect_equal(residuals(fit_f, "pearson"), (y - mu) / sqrt(mu + a * mu^2))
  # The unit deviance from MASS's family object at the same theta.
  dev <- MASS::negative.binomial(1 / a)$dev.resids(y, mu, rep(1, length(y)))
  expect_equal(residuals(fit_f), sign(y - mu) * sqrt(dev))
  expect_equal(fitted(fit_f), exp(drop(model.matrix(fit_f$terms, fit_d) %*% coef(fit_f))))
})

test_that("predict: link and response, new data, and standard errors by the delta method", {
  expect_equal(predict(fit_f), fit_f$linear.predictors)
  expect_equal(predict(fit_f, type = "response"), fitted(fit_f))
  nd <- data.frame(x1 = c(0, 1), x2 = c(0, -1), x3 = c(1, 0))
  xm <- cbind(1, nd$x1, nd$x2, nd$x3)
  p <- predict(fit_f, nd, se.fit = TRUE)
  expect_equal(unname(p$fit), drop(xm %*% coef(fit_f)))
  expect_equal(unname(p$se.fit), sqrt(diag(xm %*% vcov(fit_f) %*% t(xm))))
  r <- predict(fit_f, nd, type = "response", se.fit = TRUE)
  expect_equal(unname(r$fit), exp(unname(p$fit)))
  expect_equal(unname(r$se.fit), exp(unname(p$fit)) * unname(p$se.fit))
  expect_equal(predict(fit_f, fit_d), predict(fit_f))
  expect_equal(predict(fit_f, se.fit = TRUE)$se.fit, predict(fit_f, fit_d, se.fit = TRUE)$se.fit)
})

test_that("predict keeps the levels of factors and refuses unknown ones", {
  set.seed(32)
  d <- data.frame(g = factor(sample(c("u", "v", "w"), 300, TRUE)), x = stats::rnorm(300))
  d$y <- stats::rnbinom(300, mu = exp(1 + 0.3 * d$x + (d$g == "w")), size = 2)
  f <- nb_robust(y ~ g + x, data = d)
  nd <- data.frame(g = factor("w", levels = c("u", "v", "w")), x = 0)
  expect_equal(unname(predict(f, nd)), coef(f)[["(Intercept)"]] + coef(f)[["gw"]])
  expect_equal(unname(predict(f, data.frame(g = "v", x = 1))),
               sum(coef(f)[c("(Intercept)", "gv", "x")]))
  expect_error(predict(f, data.frame(g = "z", x = 0)), "new level")
})

test_that("weights of each kind, the prior weights by default as for glm", {
  expect_equal(weights(fit_f), rep(1, 600))
  expect_equal(weights(fit_f, "prior"), rep(1, 600))
  expect_equal(weights(fit_f, "x"), rep(1, 600))
  expect_equal(weights(fit_f, "robustness"), fit_f$robustness_weights)
  expect_equal(weights(fit_f, "combined"), fit_f$weights)
  expect_true(all(weights(fit_f, "robustness") <= 1 & weights(fit_f, "robustness") > 0))
})

test_that("update refits with a changed formula or control", {
  g <- update(fit_f, . ~ . - x3)
  expect_identical(names(coef(g)), c("(Intercept)", "x1", "x2"))
  h <- update(fit_f, control = nb_robust_control(tol = 1e-10))
  expect_equal(coef(h), coef(fit_f), tolerance = 1e-7)
})

test_that("plot draws both displays and refuses other panels", {
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit_f))
  expect_invisible(plot(fit_f, which = 2))
  expect_error(plot(fit_f, which = 3), "'which'")
})
