# The nb_robust fit in the wider ecosystem: the generics with no meaning for
# it refuse with classed errors; sandwich, lmtest, car, broom, emmeans and
# parameters find what they need.

eco_fit <- function() {
  skip_if_not_installed("MASS")
  nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine)
}

test_that("logLik, AIC, BIC, deviance and extractAIC refuse with a classed error", {
  fit <- eco_fit()
  for (f in list(logLik, AIC, BIC, deviance, extractAIC)) {
    expect_error(f(fit), class = "nb_robust_no_likelihood")
  }
  expect_error(logLik(fit), "anova\\(\\) or drop1\\(\\)")
})

test_that("family is the negative binomial of the fit's theta with log link, Poisson at alpha 0", {
  fit <- eco_fit()
  fam <- family(fit)
  expect_identical(fam$link, "log")
  ref <- MASS::negative.binomial(fit$theta)
  expect_identical(fam$family, ref$family)
  mu <- c(0.5, 3, 20)
  expect_equal(fam$variance(mu), mu + fit$alpha * mu^2)
  expect_equal(fam$linkinv(fam$linkfun(mu)), mu)
  pois <- fit
  pois$alpha <- 0
  pois$theta <- Inf
  expect_identical(family(pois)$family, "poisson")
  expect_identical(family(pois)$link, "log")
  expect_message(ci <- confint(pois, "alpha"), "alpha is 0")
  expect_true(all(is.na(ci)))
})

test_that("confint of alpha: a Wald interval on log alpha, taken back", {
  fit <- eco_fit()
  ci <- confint(fit, c("EthN", "alpha"), level = 0.9)
  z <- stats::qnorm(0.95)
  se_log <- fit$SE.alpha / fit$alpha
  expect_equal(unname(ci["alpha", ]), fit$alpha * exp(c(-z, z) * se_log))
  expect_equal(unname(ci["EthN", ]),
               coef(fit)[["EthN"]] + c(-z, z) * sqrt(vcov(fit)["EthN", "EthN"]))
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(rownames(confint(fit, 8)), "alpha")
  expect_error(confint(fit, "theta"), "'parm'")
  expect_error(confint(fit, level = 2), "'level'")
  # At the Poisson limit, or held at the edge of a caller's grid, alpha is
  # not estimated.
  set.seed(51)
  x <- stats::rnorm(500)
  y <- stats::rbinom(500, 20, stats::plogis(0.3 * x))
  f <- suppressWarnings(nb_robust(y ~ x))
  expect_message(ci <- confint(f, "alpha"), "Poisson model")
  expect_true(all(is.na(ci)))
  g <- build_correction_grid(c(0.05, 0.1, 0.2), c(5, 8, 12, 20), progress = FALSE)
  h <- suppressWarnings(nb_robust(y ~ x, grid = g))
  expect_message(ci <- confint(h, "alpha"), "edge")
  expect_true(all(is.na(ci)))
})

test_that("df.residual is Inf and lmtest's coeftest gives summary()'s z tests", {
  fit <- eco_fit()
  expect_identical(df.residual(fit), Inf)
  expect_identical(fit$df.residual, 139L)
  skip_if_not_installed("lmtest")
  ct <- lmtest::coeftest(fit)
  expect_identical(colnames(ct)[3:4], c("z value", "Pr(>|z|)"))
  expect_equal(unclass(ct)[, 1:4], summary(fit)$coefficients, ignore_attr = TRUE)
})

test_that("sandwich: vcovHC HC0 is the fit's sandwich, HC1 scaled, hat-value types refused", {
  skip_if_not_installed("sandwich")
  fit <- eco_fit()
  expect_equal(sandwich::vcovHC(fit), vcov(fit))
  expect_equal(sandwich::vcovHC(fit, type = "HC1"), vcov(fit) * 146 / (146 - 8))
  expect_error(sandwich::vcovHC(fit, type = "HC3"), class = "nb_robust_unsupported")
  expect_error(sandwich::vcovHC(fit, type = "HC3"), "vcov\\(\\)")
})

test_that("predict(type = \"terms\") splits the linear predictor as predict.lm does", {
  fit <- eco_fit()
  tt <- predict(fit, type = "terms")
  expect_identical(colnames(tt), c("Eth", "Sex", "Age", "Lrn"))
  expect_equal(unname(rowSums(tt) + attr(tt, "constant")), unname(predict(fit)))
  # The same split as lm's with the same coefficients.
  g <- stats::lm(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine)
  g$coefficients <- coef(fit)
  gt <- predict(g, type = "terms")
  expect_equal(unclass(tt), unclass(gt), ignore_attr = TRUE)
  nd <- MASS::quine[c(1, 50, 100), ]
  pt <- predict(fit, nd, type = "terms", terms = "Age", se.fit = TRUE)
  expect_equal(pt$fit[, 1], tt[c(1, 50, 100), "Age"], ignore_attr = TRUE)
  expect_true(all(pt$se.fit > 0))
  expect_error(predict(fit, type = "terms", terms = "Days"), "'terms'")
})

test_that("broom: tidy, glance and augment", {
  skip_if_not_installed("broom")
  fit <- eco_fit()
  td <- broom::tidy(fit, conf.int = TRUE)
  s <- summary(fit)$coefficients
  expect_identical(td$term, rownames(s))
  expect_equal(td$estimate, unname(s[, 1]))
  expect_equal(td$std.error, unname(s[, 2]))
  expect_equal(td$p.value, unname(s[, 4]))
  expect_equal(td$conf.low, unname(confint(fit)[, 1]))
  te <- broom::tidy(fit, conf.int = TRUE, exponentiate = TRUE)
  expect_equal(te$estimate, exp(td$estimate))
  gl <- broom::glance(fit)
  expect_identical(nrow(gl), 1L)
  expect_equal(gl$alpha, fit$alpha)
  expect_identical(gl$nobs, 146L)
  au <- broom::augment(fit)
  expect_identical(nrow(au), 146L)
  expect_equal(au$.fitted, unname(predict(fit)))
  expect_equal(au$.resid, unname(residuals(fit)))
  expect_equal(au$.robustness_weight, unname(weights(fit, "robustness")))
  an <- broom::augment(fit, newdata = MASS::quine[1:3, ], type.predict = "response", se_fit = TRUE)
  expect_equal(an$.fitted, unname(fitted(fit)[1:3]))
  expect_true(all(an$.se.fit > 0))
})

test_that("emmeans: marginal means with the sandwich covariance, back-transformed by log", {
  skip_if_not_installed("emmeans")
  fit <- eco_fit()
  em <- emmeans::emmeans(fit, ~ Age)
  sm <- summary(em)
  # By hand: the design of the reference grid averaged over the other
  # factors' levels with equal weights.
  grid <- expand.grid(Eth = levels(MASS::quine$Eth), Sex = levels(MASS::quine$Sex),
                      Age = levels(MASS::quine$Age), Lrn = levels(MASS::quine$Lrn))
  x <- model.matrix(~ Eth + Sex + Age + Lrn, grid)
  l <- t(sapply(levels(MASS::quine$Age), function(a) colMeans(x[grid$Age == a, ])))
  expect_equal(sm$emmean, unname(drop(l %*% coef(fit))))
  expect_equal(sm$SE, unname(sqrt(diag(l %*% vcov(fit) %*% t(l)))))
  expect_true(all(is.infinite(sm$df)))
  rs <- summary(emmeans::emmeans(fit, ~ Age, type = "response"))
  expect_equal(rs$response, exp(sm$emmean))
  pr <- summary(pairs(em))
  expect_identical(nrow(pr), 6L)
  # qdrg with the link of the fit's family().
  qd <- emmeans::qdrg(object = fit, data = MASS::quine, link = family(fit)$link,
                      df = Inf)
  expect_equal(summary(emmeans::emmeans(qd, ~ Age, type = "response"))$response, rs$response)
})

test_that("parameters: model_parameters gives the z table of summary()", {
  skip_if_not_installed("parameters")
  fit <- eco_fit()
  mp <- parameters::model_parameters(fit)
  s <- summary(fit)$coefficients
  expect_equal(mp$Coefficient, unname(s[, 1]))
  expect_equal(mp$SE, unname(s[, 2]))
  expect_equal(mp$p, unname(s[, 4]))
  expect_equal(mp$CI_low, unname(confint(fit)[, 1]))
  suppressMessages(expect_output(print(mp), "Robust negative binomial"))
  me <- parameters::model_parameters(fit, exponentiate = TRUE)
  expect_equal(me$Coefficient, exp(mp$Coefficient))
})
