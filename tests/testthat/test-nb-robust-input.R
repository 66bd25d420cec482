# Bad input to nb_robust(), nb_robust_fit() and nb_robust_control(): every
# argument is refused with a message that names it.

input_d <- nb_regression_data(200, 0.5, seed = 41)
input_x <- model.matrix(~ x1 + x2 + x3, input_d)

test_that("nb_robust() refuses each bad argument under its name", {
  d <- input_d
  dna <- d
  dna$x1[2] <- NA
  cases <- list(
    list(quote(nb_robust()), "'formula'"),
    list(quote(nb_robust("y ~ x1", data = d)), "'formula'"),
    list(quote(nb_robust(~ x1, data = d)), "'formula'"),
    list(quote(nb_robust(y ~ nowhere, data = d)), "'formula'"),
    list(quote(nb_robust(I(y + 0.5) ~ x1, data = d)), "'formula'"),
    list(quote(nb_robust(I(-y) ~ x1, data = d)), "'formula'"),
    list(quote(nb_robust(factor(y) ~ x1, data = d)), "'formula'"),
    list(quote(nb_robust(y ~ x1, data = 1:3)), "'data'"),
    list(quote(nb_robust(y ~ x1, data = d, weights = rep(-1, 200))), "'weights'"),
    list(quote(nb_robust(y ~ x1, data = d, weights = letters[1:2])), "'weights'"),
    list(quote(nb_robust(y ~ x1, data = d, weights = 1:3)), "'weights'"),
    list(quote(nb_robust(y ~ x1, data = d, weights = rep(0, 200))), "'weights'"),
    list(quote(nb_robust(y ~ x1, data = d, subset = "a")), "'subset'"),
    list(quote(nb_robust(y ~ x1, data = d, subset = nothere > 1)), "'subset'"),
    list(quote(nb_robust(y ~ x1, data = d, subset = x1 > 100)), "'data'"),
    list(quote(nb_robust(y ~ x1, data = dna, na.action = na.fail)), "'na.action'"),
    list(quote(nb_robust(y ~ x1, data = d, na.action = "no_such_function")), "'na.action'"),
    list(quote(nb_robust(y ~ x1, data = d, na.action = 3)), "'na.action'"),
    list(quote(nb_robust(y ~ x1, data = d, offset = rep(Inf, 200))), "'offset'"),
    list(quote(nb_robust(y ~ x1, data = d, offset = "a")), "'offset'"),
    list(quote(nb_robust(y ~ x1, data = d, offset = 1:3)), "'offset'"),
    list(quote(nb_robust(y ~ x1, data = d, start = c(1, 2, 3, 4))), "'start'"),
    list(quote(nb_robust(y ~ x1, data = d, start = c(1, NA))), "'start'"),
    list(quote(nb_robust(y ~ x1, data = d, start = c(1, 0, -1))), "'start'"),
    list(quote(nb_robust(y ~ x1, data = d, control = list(maxit = 3))), "'control'"),
    list(quote(nb_robust(y ~ x1, data = d, control = "fast")), "'control'"),
    list(quote(nb_robust(y ~ x1, data = d, grid = list(1))), "'grid'"),
    list(quote(nb_robust(y ~ x1, data = d, model = NA)), "'model'"),
    list(quote(nb_robust(y ~ x1, data = d, x = "yes")), "'x'"),
    list(quote(nb_robust(y ~ x1, data = d, y = c(TRUE, FALSE))), "'y'"),
    list(quote(nb_robust(y ~ x1, data = d, contrasts = "contr.sum")), "'contrasts'"),
    list(quote(nb_robust(y ~ factor(x3), data = d, contrasts = list(`factor(x3)` = "nope"))),
         "'contrasts'"),
    list(quote(nb_robust(y ~ x1, data = d, maxit = 0)), "'maxit'"),
    list(quote(nb_robust(y ~ x1, data = d, control = nb_robust_control(xweights = 1:3))),
         "'xweights'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a broken grid is refused under the name of its part", {
  g <- vestrano:::default_correction_grid()
  g$agrid <- rev(g$agrid)
  expect_error(nb_robust(y ~ x1, data = input_d, grid = g), "'grid$agrid'", fixed = TRUE)
})

test_that("nb_robust_fit() refuses each bad argument under its name", {
  x <- input_x
  y <- input_d$y
  xna <- x
  xna[3, 2] <- NaN
  cases <- list(
    list(quote(nb_robust_fit(as.data.frame(x), y)), "'x'"),
    list(quote(nb_robust_fit(x[0, ], y[0])), "'x'"),
    list(quote(nb_robust_fit(x[, 0], y)), "'x'"),
    list(quote(nb_robust_fit(xna, y)), "'x'"),
    list(quote(nb_robust_fit(x, y[-1])), "'y'"),
    list(quote(nb_robust_fit(x, y + 0.5)), "'y'"),
    list(quote(nb_robust_fit(x, replace(y, 4, NA))), "'y'"),
    list(quote(nb_robust_fit(x, -y)), "'y'"),
    list(quote(nb_robust_fit(x, y, weights = rep(NA, 200))), "'weights'"),
    list(quote(nb_robust_fit(x, y, weights = 1)), "'weights'"),
    list(quote(nb_robust_fit(x, y, offset = rep(NaN, 200))), "'offset'"),
    list(quote(nb_robust_fit(x, y, offset = 0)), "'offset'"),
    list(quote(nb_robust_fit(x, y, start = 1)), "'start'"),
    list(quote(nb_robust_fit(x, y, start = c(0, 0, 0, 0, -1))), "'start'"),
    list(quote(nb_robust_fit(x, y, control = NULL)), "'control'"),
    list(quote(nb_robust_fit(x, y, grid = "default")), "'grid'"),
    list(quote(nb_robust_fit(x, y, control = nb_robust_control(xweights = rep(1, 3)))),
         "'xweights'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("nb_robust_control() refuses each bad setting under its name", {
  cases <- list(
    list(quote(nb_robust_control(efficiency = 1)), "'efficiency'"),
    list(quote(nb_robust_control(efficiency = "high")), "'efficiency'"),
    list(quote(nb_robust_control(efficiency = c(0.9, 0.95))), "'efficiency'"),
    list(quote(nb_robust_control(maxit = 0)), "'maxit'"),
    list(quote(nb_robust_control(maxit = 2.5)), "'maxit'"),
    list(quote(nb_robust_control(tol = 0)), "'tol'"),
    list(quote(nb_robust_control(tol = NA)), "'tol'"),
    list(quote(nb_robust_control(xweights = "hat")), "'xweights'"),
    list(quote(nb_robust_control(xweights = c(1, -1))), "'xweights'"),
    list(quote(nb_robust_control(xweights = list())), "'xweights'"),
    list(quote(nb_robust_control(trace = "yes")), "'trace'"),
    list(quote(nb_robust_control(trace = -1)), "'trace'"),
    list(quote(nb_robust_control(subsample = 10)), "'subsample'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  ctl <- nb_robust_control()
  expect_identical(ctl$efficiency, 0.95)
  expect_identical(ctl$xweights, "none")
  expect_type(ctl, "list")
})

test_that("the errors have no call and no final period", {
  e <- tryCatch(nb_robust(y ~ x1, data = input_d, weights = rep(-1, 200)), error = identity)
  expect_null(conditionCall(e))
  expect_false(grepl("\\.$", conditionMessage(e)))
})
