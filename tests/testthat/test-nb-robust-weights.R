# The two robustness weights of nb_robust(): the default Huber-type weight and
# the redescending biweight, which starts from the Huber-type fit and gives
# gross outliers weight 0.

gross_data <- function(n = 400, seed = 11, share = 0.05, value = 200) {
  set.seed(seed)
  d <- data.frame(x = stats::rnorm(n))
  d$y <- stats::rnbinom(n, mu = exp(1 + 0.4 * d$x), size = 2)
  hit <- seq_len(ceiling(share * n))
  d$y[hit] <- value
  list(data = d, hit = hit)
}

biweight_control <- function(...) nb_robust_control(weight = "biweight", ...)

test_that("the weight is checked and a caller's grid must be made for it", {
  for (bad in list("tukey", NA_character_, c("huber", "biweight"), 1)) {
    expect_error(nb_robust_control(weight = bad), "'weight'")
  }
  d <- gross_data(n = 60)$data
  g <- shipped_correction_grid(0.95)
  expect_error(nb_robust(y ~ x, data = d, grid = g, control = biweight_control()),
               "'grid' was made for the huber weight")
  g$weight <- "tukey"
  expect_error(nb_robust(y ~ x, data = d, grid = g), "'grid\\$weight'")
  # The library's routines know the Huber-type weight only.
  gb <- build_correction_grid(c(0.5, 1), c(2, 4), weight = "biweight", progress = FALSE)
  expect_error(check_grid(gb), "Huber-type")
})

test_that("gross outliers get weight 0 and leave the biweight fit where the clean rows put it", {
  gd <- gross_data()
  d <- gd$data
  clean <- MASS::glm.nb(y ~ x, data = d[-gd$hit, ])
  hub <- suppressWarnings(nb_robust(y ~ x, data = d))
  biw <- nb_robust(y ~ x, data = d, control = biweight_control())
  expect_true(biw$converged)
  expect_identical(biw$weight, "biweight")
  expect_true(all(gd$hit %in% biw$rejected))
  expect_lt(length(setdiff(biw$rejected, gd$hit)), 0.02 * nrow(d))
  expect_identical(unname(biw$rejected), unname(which(biw$robustness_weights == 0)))
  expect_length(hub$rejected, 0L)
  se <- sqrt(diag(vcov(clean)))
  expect_lt(max(abs(coef(biw) - coef(clean)) / se), 0.5)
  # The dispersion as the clean rows give it, where the Huber-type weight
  # keeps part of the outliers' pull.
  a_clean <- 1 / clean$theta
  expect_lt(abs(biw$alpha - a_clean), 0.15 * a_clean)
  expect_lt(abs(biw$alpha - a_clean), abs(hub$alpha - a_clean))
  # It started where the Huber-type fit at efficiency 0.85 ended.
  hub85 <- suppressWarnings(nb_robust(y ~ x, data = d,
                                      control = nb_robust_control(efficiency = 0.85)))
  expect_equal(biw$start_fit$alpha, hub85$alpha, tolerance = 1e-6)
  expect_true(biw$start_fit$converged)
  expect_output(print(biw), "biweight: [0-9]+ with weight 0")
  expect_output(print(summary(biw)), "biweight: [0-9]+ with weight 0")
})

test_that("the biweight fit is unbiased at the model and close to glm.nb on clean counts", {
  set.seed(3)
  reps <- 30L
  n <- 300L
  est <- t(vapply(seq_len(reps), function(r) {
    x <- stats::rnorm(n)
    y <- stats::rnbinom(n, mu = exp(1 + 0.3 * x), size = 1)
    f <- nb_robust(y ~ x, control = biweight_control())
    c(coef(f), f$alpha, f$converged)
  }, numeric(4)))
  expect_true(all(est[, 4L] == 1))
  truth <- c(1, 0.3, 1)
  # Each mean within four of its Monte Carlo standard errors of the truth.
  z <- (colMeans(est[, 1:3]) - truth) / (apply(est[, 1:3], 2L, stats::sd) / sqrt(reps))
  expect_true(all(abs(z) < 4), info = paste(round(z, 2), collapse = " "))
  d <- gross_data(n = 500, seed = 5, share = 0)$data
  ml <- MASS::glm.nb(y ~ x, data = d)
  biw <- nb_robust(y ~ x, data = d, control = biweight_control())
  expect_lt(max(abs(coef(biw) - coef(ml)) / sqrt(diag(vcov(ml)))), 0.5)
})

test_that("inference and the methods work for a biweight fit", {
  gd <- gross_data(n = 300, seed = 8)
  d <- gd$data
  d$g <- factor(rep_len(c("a", "b", "c"), nrow(d)))
  biw <- nb_robust(y ~ x + g, data = d, control = biweight_control())
  small <- update(biw, . ~ . - g)
  expect_true(biw$converged && small$converged)
  expect_identical(small$weight, "biweight")
  for (test in c("Wald", "score")) {
    a <- anova(small, biw, test = test)
    p <- a[2L, ncol(a)]
    expect_true(is.finite(p) && p >= 0 && p <= 1, info = test)
    dr <- drop1(biw, test = test)
    expect_true(all(is.finite(dr[-1L, ncol(dr)])), info = test)
  }
  v <- vcov(biw)
  expect_true(all(is.finite(v)) && all(diag(v) > 0))
  expect_true(all(is.finite(confint(biw))))
  expect_true(is.finite(confint(biw, "alpha")[1L]))
  pr <- predict(biw, data.frame(x = 0, g = "a"), type = "response", se.fit = TRUE)
  expect_true(is.finite(pr$se.fit) && pr$se.fit > 0)
  skip_if_not_installed("broom")
  expect_setequal(broom::tidy(biw)$term, names(coef(biw)))
  skip_if_not_installed("emmeans")
  emm <- as.data.frame(emmeans::emmeans(biw, ~g))
  expect_true(all(is.finite(emm$SE)))
})
