# Robust Wald and score tests of nested nb_robust fits: anova() and drop1().

quine_data <- function() {
  skip_if_not_installed("MASS")
  MASS::quine
}

# The generalized score statistic formed by hand from the pure-R reference
# pass (its Jacobian by central differences): the larger design's estimating
# functions at the smaller fit's estimate padded with zeros, with the
# Jacobian and meat expected at the model, each observation's count summed
# over its support.
hand_score <- function(small, x_small, z) {
  xa <- cbind(x_small, z)
  ps <- ncol(x_small)
  q <- ncol(z)
  theta <- c(small$coefficients, rep(0, q))
  f <- small$prior.weights
  ref <- reference_nb_pass(xa, small$y, rep(0, nrow(xa)), f, theta, small$alpha, small$grid)
  mu <- ref$mu
  top <- stats::qnbinom(1 - 1e-12, mu = mu, size = 1 / small$alpha)
  id <- rep(seq_along(mu), top + 1)
  yy <- unlist(lapply(top, function(m) 0:m))
  pr <- stats::dnbinom(yy, mu = mu[id], size = 1 / small$alpha)
  keep <- pr > 0
  id <- id[keep]
  yy <- yy[keep]
  pr <- pr[keep]
  ex <- reference_nb_pass(xa[id, ], yy, rep(0, length(yy)), f[id] * pr, theta, small$alpha,
                          small$grid, psi = TRUE)
  nuis <- c(seq_len(ps), ps + q + 1L)
  tested <- ps + seq_len(q)
  a <- ex$jacobian[tested, nuis, drop = FALSE] %*% solve(ex$jacobian[nuis, nuis])
  u <- ref$sum[tested] - drop(a %*% ref$sum[nuis])
  d <- cbind(-a, diag(q))
  m <- crossprod(ex$psi[, c(nuis, tested)] / sqrt(f[id] * pr))
  s <- d %*% m %*% t(d)
  sum(u * solve(s, u))
}

test_that("the Wald test is (L b)' (L V L')^-1 (L b) and car's linearHypothesis chi-squared", {
  q <- quine_data()
  fit <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = q)
  fit0 <- nb_robust(Days ~ Eth + Sex + Lrn, data = q)
  a <- anova(fit0, fit)
  b <- coef(fit)[c("AgeF1", "AgeF2", "AgeF3")]
  v <- vcov(fit)[names(b), names(b)]
  w <- sum(b * solve(v, b))
  expect_equal(a[2, "Wald"], w, tolerance = 1e-10)
  expect_identical(a[2, "Df"], 3)
  expect_equal(a[2, "Pr(>Chi)"], stats::pchisq(w, 3, lower.tail = FALSE), tolerance = 1e-10)
  expect_identical(a[, "Resid. Df"], c(142, 139))
  expect_s3_class(a, c("anova", "data.frame"))
  expect_output(print(a), "Robust Wald tests")
  dr <- drop1(fit)
  expect_equal(dr["Age", "Wald"], w, tolerance = 1e-10)
  skip_if_not_installed("car")
  lh <- car::linearHypothesis(fit, c("AgeF1 = 0", "AgeF2 = 0", "AgeF3 = 0"))
  expect_equal(lh[2, "Chisq"], w, tolerance = 1e-10)
  av <- car::Anova(fit)
  expect_equal(av[, "Chisq"], dr[-1, "Wald"], tolerance = 1e-10)
  skip_if_not_installed("lmtest")
  wt <- lmtest::waldtest(fit0, fit, test = "Chisq")
  expect_equal(wt[2, "Chisq"], w, tolerance = 1e-10)
})

test_that("the score statistic equals one formed by hand from the reference pass", {
  d <- nb_regression_data(400, 0.5, seed = 41)
  d$g <- factor(rep_len(c("a", "b", "c"), 400))
  d$y <- d$y + (d$g == "c") * stats::rpois(400, 1)
  fit <- nb_robust(y ~ x1 + x2 + g, data = d)
  fit0 <- nb_robust(y ~ x1 + x2, data = d)
  xs <- model.matrix(~ x1 + x2, d)
  z <- model.matrix(~ g, d)[, -1]
  hs <- hand_score(fit0, xs, z)
  expect_equal(anova(fit0, fit, test = "score")[2, "Score"], hs, tolerance = 1e-4)
  expect_equal(drop1(fit, test = "score")["g", "Score"], hs, tolerance = 1e-4)
  # With prior weights, counted as frequencies in the meat.
  pw <- rep(c(1, 2, 1, 3), length.out = 400)
  f0w <- nb_robust(y ~ x1 + x2, data = d, weights = pw)
  fw <- nb_robust(y ~ x1 + x2 + g, data = d, weights = pw)
  expect_equal(anova(f0w, fw, test = "score")[2, "Score"], hand_score(f0w, xs, z),
               tolerance = 1e-4)
})

test_that("both tests are invariant to the coding of the tested factor and of the others", {
  d <- nb_regression_data(300, 0.5, seed = 42)
  d$g <- factor(rep_len(c("a", "b", "c", "d"), 300))
  f0 <- nb_robust(y ~ x1 + x3, data = d)
  f1 <- nb_robust(y ~ x1 + x3 + g, data = d)
  f2 <- nb_robust(y ~ x1 + x3 + g, data = d, contrasts = list(g = "contr.sum"))
  d$x1s <- 3 * d$x1 + 1
  f0s <- nb_robust(y ~ x1s + x3, data = d)
  for (test in c("Wald", "score")) {
    s1 <- anova(f0, f1, test = test)[2, 3]
    expect_equal(anova(f0, f2, test = test)[2, 3], s1, tolerance = 1e-6, info = test)
    expect_equal(anova(f0s, f1, test = test)[2, 3], s1, tolerance = 1e-5, info = test)
  }
})

test_that("one fit: terms added in order, the last row being drop1's, each row a pair of fits", {
  q <- quine_data()
  fit <- nb_robust(Days ~ Eth + Sex + Age, data = q)
  f1 <- nb_robust(Days ~ Eth, data = q)
  f2 <- nb_robust(Days ~ Eth + Sex, data = q)
  for (test in c("Wald", "score")) {
    a <- anova(fit, test = test)
    expect_identical(rownames(a), c("NULL", "Eth", "Sex", "Age"))
    expect_identical(a$Df, c(NA, 1, 1, 3))
    expect_identical(a[["Resid. Df"]], c(145, 144, 143, 140))
    expect_equal(a[3, 3], anova(f1, f2, test = test)[2, 3], tolerance = 1e-6, info = test)
    expect_equal(a[4, 3], drop1(fit, test = test)["Age", 2], tolerance = 1e-8, info = test)
  }
})

test_that("drop1 respects marginality and takes a scope", {
  d <- nb_regression_data(300, 0.5, seed = 43)
  fit <- nb_robust(y ~ x1 * x3 + x2, data = d)
  expect_identical(rownames(drop1(fit)), c("<none>", "x2", "x1:x3"))
  expect_identical(rownames(drop1(fit, ~ x2)), c("<none>", "x2"))
  expect_identical(rownames(drop1(fit, "x2", test = "score")), c("<none>", "x2"))
  expect_error(drop1(fit, "x9"), "'scope'")
})

test_that("fits that are not nested or not on the same observations are refused", {
  d <- nb_regression_data(300, 0.5, seed = 44)
  a <- nb_robust(y ~ x1, data = d)
  b <- nb_robust(y ~ x2, data = d)
  c1 <- nb_robust(y ~ x1, data = d[-1, ])
  expect_error(anova(a, b), "nested")
  expect_error(anova(a, a), "nothing to test")
  expect_error(anova(a, c1), "same observations")
  expect_error(anova(a, lm(y ~ x1, data = d)), "nb_robust fits")
  expect_error(anova(a, b, tset = "Wald"), "'tset'")
  expect_error(anova(a, b, test = "LRT"), "should be one of")
})

test_that("a separated level leaves the tests of the other terms as the fit without it", {
  d <- separated_data(200, seed = 45)
  f <- nb_robust(y ~ grp + x, data = d)
  g <- nb_robust(y ~ grp + x, data = droplevels(d[d$grp != "c", ]))
  expect_true(f$separated[["grpc"]])
  for (test in c("Wald", "score")) {
    expect_equal(drop1(f, test = test)["x", 2], drop1(g, test = test)["x", 2],
                 tolerance = 1e-4, info = test)
  }
  # The Wald test of the factor has the degrees of freedom of the levels it can estimate.
  expect_equal(drop1(f)["grp", "Df"], 1)
  expect_equal(drop1(f)["grp", "Wald"], drop1(g)["grp", "Wald"], tolerance = 1e-4)
  skip_if_not_installed("car")
  expect_equal(car::linearHypothesis(f, "x = 0")[2, "Chisq"],
               car::linearHypothesis(g, "x = 0")[2, "Chisq"], tolerance = 1e-4)
})

test_that("under the null the score statistic has about the mean of its chi-squared", {
  # A small version of bench/mc-tests.R: 40 seeded replications, 2 degrees of
  # freedom; the mean of chi-squared(2) is 2, its Monte Carlo s.e. here 0.32.
  stat <- vapply(seq_len(40), function(r) {
    d <- nb_regression_data(150, 0.5, seed = 4600 + r)
    d$g <- factor(rep_len(c("a", "b", "c"), 150))
    f0 <- nb_robust(y ~ x1, data = d)
    f1 <- nb_robust(y ~ x1 + g, data = d)
    c(anova(f0, f1, test = "score")[2, 3], anova(f0, f1)[2, 3])
  }, numeric(2))
  expect_gt(mean(stat[1, ]), 1.2)
  expect_lt(mean(stat[1, ]), 2.8)
  expect_gt(mean(stat[2, ]), 1.2)
  expect_lt(mean(stat[2, ]), 3)
})

test_that("an intercept-only fit has only the first row, and its design is found again", {
  d <- nb_regression_data(200, 0.5, seed = 47)
  f <- nb_robust(y ~ 1, data = d)
  expect_identical(rownames(anova(f)), "NULL")
  expect_identical(rownames(drop1(f)), "<none>")
  # (no xlevels field: f$x would match x_weights partially)
  p <- predict(f, se.fit = TRUE)
  expect_equal(unname(p$se.fit), rep(sqrt(vcov(f)[1, 1]), 200))
  g <- nb_robust(y ~ x1, data = d)
  expect_equal(anova(f, g)[2, "Wald"], coef(g)[["x1"]]^2 / vcov(g)[2, 2])
})
