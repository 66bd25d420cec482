# One pass of the robust negative binomial regression: robust_nb_pass().

pass <- function(...) vestrano:::robust_nb_pass(...)

# ------------------------------------------------------------------ main paths

test_that("on an equally spaced grid the pass agrees with eq1eq2 and eqalpha bit for bit", {
  g <- engine_uniform_grid()
  d <- engine_data(300, c(1.2, 0.5), 0.8)
  # Counts of at most 64 terms: beyond, the pass scores a count by the
  # accurate digamma form, where the routines keep their running sums.
  d$y <- pmin(d$y, 65)
  beta <- c(1.2, 0.5)
  r <- engine_pass(d, beta, 0.8, g)
  expect_true(any(r$weights < 1) && any(r$weights == 1))
  expect_identical(r$mu, exp(r$eta))
  # With fac = mu, eq2 is the intercept's component and eq1 that of column x.
  j <- nb_joint_equations(0.8, d$x[, 2], d$y, r$mu, fac = r$mu, aux = 0, grid = g, w = d$w)
  expect_identical(r$weights, j$wt)
  expect_identical(r$a1, j$ctr1)
  expect_identical(r$sum[1], j$eq2)
  expect_identical(r$sum[2], j$eq1)
  f <- nb_robust_equation(0.8, d$y, r$mu, g, w = d$w)
  expect_identical(r$sum[3], as.vector(f))
  tt <- nb_correction_terms(g, r$mu, 0.8)
  expect_identical(r$a2, unname(tt$avec[, 2]))
  expect_identical(r$c, tt$c)
})

test_that("the Jacobian matches central differences of the sum", {
  cases <- list(
    list(grid = engine_uniform_grid(), beta = c(1.2, 0.5), alpha = 0.8, offset = 0),
    list(grid = engine_log_grid(), beta = c(1.5, 0.4, -0.3), alpha = 0.9, offset = 0.2),
    list(grid = engine_irregular_grid(), beta = c(1.5, 0.4, -0.3), alpha = 1.2, offset = 0),
    # means below and above the mean axis
    list(grid = engine_uniform_grid(), beta = c(1.5, 1.6), alpha = 0.5, offset = 0),
    # dispersion beyond either end of its axis
    list(grid = engine_log_grid(), beta = c(1.5, 0.4, -0.3), alpha = 1.8, offset = 0),
    list(grid = engine_log_grid(), beta = c(1.5, 0.4, -0.3), alpha = 0.2, offset = 0))
  for (cs in cases) {
    p <- length(cs$beta)
    d <- engine_data(250, cs$beta, cs$alpha, seed = 3)
    off <- rep(cs$offset, 250)
    r <- engine_pass(d, cs$beta, cs$alpha, cs$grid, offset = off)
    f <- function(th) engine_pass(d, th[1:p], th[p + 1], cs$grid, offset = off)$sum
    num <- engine_central_jacobian(f, c(cs$beta, cs$alpha))
    expect_lt(engine_rel_error(r$jacobian, num), 1e-6)
    # The mean block is symmetric, the rest is not.
    expect_identical(r$jacobian[1:p, 1:p], t(r$jacobian[1:p, 1:p]))
  }
})

test_that("the psi rows sum to the sum and are returned only when asked", {
  d <- engine_data(200, c(1, 0.3, 0.2), 0.6)
  r <- engine_pass(d, c(1, 0.3, 0.2), 0.6, engine_log_grid(), psi = TRUE)
  expect_identical(dim(r$psi), c(200L, 4L))
  expect_equal(colSums(r$psi), r$sum, tolerance = 1e-12)
  expect_null(engine_pass(d, c(1, 0.3, 0.2), 0.6, engine_log_grid())$psi)
})

test_that("on axes that are not equally spaced the pass matches a base-R version", {
  beta <- c(1.5, 0.6, -0.4)
  d <- engine_data(300, beta, 0.9, seed = 7, offset = rep(c(-0.5, 0.5), 150))
  for (g in list(engine_log_grid(), engine_irregular_grid())) {
    r <- engine_pass(d, beta, 0.9, g, psi = TRUE)
    ref <- engine_ref_pass(d$x, d$y, d$offset, d$w, beta, 0.9, g)
    expect_equal(r$eta, ref$eta, tolerance = 1e-14)
    for (v in c("a1", "a2", "c", "weights")) expect_equal(r[[v]], ref[[v]], tolerance = 1e-12)
    expect_equal(r$psi, ref$psi, tolerance = 1e-10)
    expect_equal(r$sum, ref$sum, tolerance = 1e-10)
  }
})

test_that("a count beyond the table of running sums has the same derivatives", {
  # 3e6 - 1 terms: more than the 2^21 that the running sums table holds.
  d <- engine_data(60, c(1, 0.4), 0.4, seed = 5)
  d$y[7] <- 3e6
  r <- engine_pass(d, c(1, 0.4), 0.4, engine_uniform_grid())
  f <- function(th) engine_pass(d, th[1:2], th[3], engine_uniform_grid())$sum
  expect_lt(engine_rel_error(r$jacobian, engine_central_jacobian(f, c(1, 0.4, 0.4))), 1e-6)
})

test_that("at the model the mean of psi is zero (seeded Monte Carlo)", {
  # Means on the nodes 2 and 8 and the dispersion on the node 0.7: the terms
  # are those solved at the nodes, so E psi = 0 up to the tables' tolerance.
  set.seed(21)
  n <- 6000
  grp <- rep(0:1, n / 2)
  x <- cbind(1, grp)
  beta <- c(log(2), log(4))
  y <- as.double(rnbinom(n, mu = exp(drop(x %*% beta)), size = 1 / 0.7))
  r <- pass(x, y, rep(0, n), rep(1, n), beta, 0.7, engine_log_grid(), psi = TRUE)
  z <- r$sum / sqrt(colSums(r$psi^2))
  expect_true(all(abs(z) < 3.5))
})

# ------------------------------------------------------------ the Poisson boundary

test_that("at alpha = 0 the pass gives the Poisson limit and its exact Jacobian", {
  g <- engine_boundary_grid()
  beta <- c(1.5, 0.4, -0.3)
  d <- engine_data(300, beta, 0.05, seed = 13)
  r <- engine_pass(d, beta, 0, g, psi = TRUE)
  expect_identical(r$outside[1:2], c(alpha_below = 0L, alpha_above = 0L))
  expect_true(any(r$weights < 1))
  ref <- engine_ref_pass(d$x, d$y, d$offset, d$w, beta, 0, g)
  for (v in c("a1", "a2", "c", "weights")) expect_equal(r[[v]], ref[[v]], tolerance = 1e-12)
  expect_equal(r$psi, ref$psi, tolerance = 1e-10)
  # The mean columns by central differences, the alpha column by one-sided
  # ones from the right (extrapolated to h = 0 from h and 2h).
  f <- function(b, a) engine_pass(d, b, a, g)$sum
  num <- engine_central_jacobian(function(b) f(b, 0), beta)
  expect_lt(engine_rel_error(r$jacobian[, 1:3], num), 1e-6)
  h <- 1e-6
  right <- 2 * (f(beta, h) - r$sum) / h - (f(beta, 2 * h) - r$sum) / (2 * h)
  expect_lt(engine_rel_error(r$jacobian[, 4], right), 1e-6)
})

test_that("the pass is continuous between alpha = 0 and tiny alpha", {
  g <- engine_boundary_grid()
  beta <- c(1.5, 0.4, -0.3)
  d <- engine_data(300, beta, 0.05, seed = 17)
  r0 <- engine_pass(d, beta, 0, g)
  for (a in c(1e-10, 1e-8)) {
    r <- engine_pass(d, beta, a, g)
    # The sum moves by alpha times the alpha column, to first order (and by
    # the rounding of the sums).
    expect_lt(max(abs(r$sum - r0$sum - a * r0$jacobian[, 4])),
              1e-4 * a * max(abs(r0$jacobian)) + 1e-13 * max(abs(r0$sum)))
    expect_lt(engine_rel_error(r$jacobian, r0$jacobian), 1e-6)
  }
})

# ------------------------------------------------- blocks, threads and the meat

test_that("every number of threads gives the same doubles", {
  d <- engine_factor_data(3 * 8192 + 100)
  g <- engine_log_grid()
  run <- function(threads, ...) {
    pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, g, threads = threads, ...)
  }
  one <- run(1L, psi = TRUE)
  for (k in c(2L, 3L, 4L, 8L)) expect_identical(run(k, psi = TRUE), one)
  lean <- run(4L, rows = FALSE)
  for (v in c("mu", "eta", "weights", "a1", "a2", "c", "psi")) expect_null(lean[[v]])
  same <- c("sum", "jacobian", "meat", "wsum", "wtotal", "mu_range", "outside")
  expect_identical(lean[same], one[same])
  v <- stats::runif(nrow(d$x))
  expect_identical(run(1L, meat_weights = v), run(3L, meat_weights = v))
})

test_that("a pass of the sums alone gives the same sums to the last bit", {
  # Blocks of factor columns (zeros skipped in the full pass), zero weights,
  # the Poisson limit, a count no term can score at its mean, the biweight,
  # several blocks and threads.
  d <- engine_factor_data(2 * 8192 + 333)
  d$y[7] <- 1e6
  cases <- list(list(g = engine_log_grid(), alpha = 0.6, threads = 1L),
                list(g = engine_log_grid(), alpha = 0, threads = 3L),
                list(g = engine_biweight_grid(), alpha = 0.6, threads = 2L),
                list(g = engine_irregular_grid(), alpha = 2.5, threads = 4L))
  same <- c("sum", "wsum", "wtotal", "mu_range", "outside", "psi", "mu", "weights")
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    full <- pass(d$x, d$y, d$offset, d$w, d$beta, cs$alpha, cs$g, psi = TRUE,
                 threads = cs$threads)
    sums <- pass(d$x, d$y, d$offset, d$w, d$beta, cs$alpha, cs$g, psi = TRUE,
                 threads = cs$threads, jacobian = FALSE)
    expect_identical(sums[same], full[same], label = paste("case", k))
    expect_null(sums$jacobian)
    expect_null(sums$meat)
  }
  expect_error(pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, engine_log_grid(), jacobian = NA),
               "'jacobian'")
})

test_that("the meat is crossprod(psi), or the weighted sum of the unweighted terms", {
  d <- engine_factor_data(2 * 8192 + 17)
  g <- engine_log_grid()
  r <- pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, g, psi = TRUE, threads = 2L)
  expect_equal(r$meat, crossprod(r$psi), tolerance = 1e-13)
  expect_identical(r$meat, t(r$meat))
  used <- d$w > 0
  gi <- r$psi[used, ] / d$w[used]
  v <- stats::runif(nrow(d$x), 0, 3)
  rv <- pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, g, meat_weights = v)
  expect_equal(rv$meat, crossprod(gi * sqrt(v[used])), tolerance = 1e-12)
  expect_identical(rv$sum, r$sum)
  expect_equal(r$wsum, sum(d$w * r$weights), tolerance = 1e-13)
  expect_equal(r$wtotal, sum(d$w), tolerance = 1e-13)
  expect_identical(r$mu_range, range(r$mu[used]))
  none <- pass(d$x, d$y, d$offset, 0 * d$w, d$beta, 0.6, g)
  expect_identical(c(none$wsum, none$wtotal, none$mu_range), c(0, 0, Inf, -Inf))
  expect_identical(none$meat, matrix(0, 8, 8))
})

test_that("within one block the sums are observation-order sums, sparse columns included", {
  # One block: every sum is the running sum of its terms in observation
  # order, the dummy columns' zeros skipped or not.
  d <- engine_factor_data(5000)
  running <- function(v) Reduce(`+`, v, 0)
  # Besides the factor, six columns nonzero in a third of the rows each
  # (values 0.5 to 2), so that some rows have more sparse places than the
  # pass lists and the block's rows are scanned instead.
  set.seed(3)
  many <- matrix(stats::runif(5000 * 6, 0.5, 2) * (stats::runif(5000 * 6) < 0.33), 5000, 6)
  designs <- list(list(x = d$x, beta = d$beta),
                  list(x = cbind(d$x[, 1:3], many), beta = c(d$beta[1:3], rep(0.05, 6))))
  for (ds in designs) {
    r <- pass(ds$x, d$y, d$offset, d$w, ds$beta, 0.6, engine_log_grid(), psi = TRUE)
    q <- ncol(r$psi)
    expect_identical(r$sum, vapply(seq_len(q), function(k) running(r$psi[, k]), 0))
    prods <- outer(seq_len(q), seq_len(q), Vectorize(function(k, l) {
      running(r$psi[, min(k, l)] * r$psi[, max(k, l)])
    }))
    expect_identical(r$meat, prods)
  }
  r <- pass(d$x, d$y, d$offset, d$w, d$beta, 0.6, engine_log_grid())
  # The Jacobian, accumulated over the same columns, against differences.
  f <- function(th) pass(d$x, d$y, d$offset, d$w, th[1:7], th[8], engine_log_grid())$sum
  num <- engine_central_jacobian(f, c(d$beta, 0.6))
  expect_lt(engine_rel_error(r$jacobian, num), 1e-6)
})

# ------------------------------------------------------------------ edge cases

test_that("points outside the grid take the terms of the nearest edge and are counted", {
  g <- engine_uniform_grid()
  x <- cbind(1, c(-3, 0, 1, 3, 3))
  y <- c(0, 2, 5, 40, 80)
  beta <- c(1, 0.8)
  r <- pass(x, y, rep(0, 5), rep(1, 5), beta, 2, g)
  expect_identical(r$outside, c(alpha_below = 0L, alpha_above = 5L, mu_below = 1L,
                                mu_above = 2L))
  # The library's lookup at the same points collapses the same cells.
  lib <- nb_correction_terms(g, r$mu, 2)
  expect_identical(r$c, lib$c)
  expect_identical(r$a1, unname(lib$avec[, 1]))
  edge <- nb_correction_terms(g, pmin(pmax(r$mu, 1), 13), 1.5)
  expect_equal(r$c, edge$c, tolerance = 1e-14)
  expect_equal(r$a2, unname(edge$avec[, 2]), tolerance = 1e-14)
  r <- pass(x, y, rep(0, 5), rep(1, 5), beta, 0.1, g)
  expect_identical(r$outside[1:2], c(alpha_below = 5L, alpha_above = 0L))
  expect_identical(pass(x, y, rep(0, 5), rep(1, 5), c(1.5, 0.1), 0.7, g)$outside,
                   c(alpha_below = 0L, alpha_above = 0L, mu_below = 0L, mu_above = 0L))
})

test_that("a dispersion on the last node lies inside, with the last cell's slopes", {
  g <- engine_log_grid()
  beta <- c(1.5, 0.4, -0.3)
  d <- engine_data(200, beta, 1.5, seed = 9)
  r <- engine_pass(d, beta, 1.5, g)
  expect_identical(r$outside[1:2], c(alpha_below = 0L, alpha_above = 0L))
  ref <- engine_ref_pass(d$x, d$y, d$offset, d$w, beta, 1.5, g)
  expect_equal(r$weights, ref$weights, tolerance = 1e-12)
  # The left derivative in alpha (the right one is 0: the table is constant
  # beyond the last node).
  h <- 1e-6
  left <- (r$sum - engine_pass(d, beta, 1.5 - h, g)$sum) / h
  expect_lt(engine_rel_error(r$jacobian[, 4], left), 1e-4)
})

test_that("observations with weight 0 contribute exactly 0", {
  d <- engine_data(120, c(1, 0.5), 0.6, seed = 11)
  keep <- rep(c(TRUE, TRUE, FALSE), 40)
  w0 <- ifelse(keep, d$w, 0)
  d$y[!keep][1] <- 1e5  # would be heavily down-weighted
  r0 <- engine_pass(d, c(1, 0.5), 0.6, engine_uniform_grid(), psi = TRUE, w = w0)
  sub <- list(x = d$x[keep, ], y = d$y[keep], offset = d$offset[keep], w = d$w[keep])
  r1 <- engine_pass(sub, c(1, 0.5), 0.6, engine_uniform_grid())
  expect_identical(r0$sum, r1$sum)
  expect_identical(r0$jacobian, r1$jacobian)
  expect_true(all(r0$psi[!keep, ] == 0))
  expect_identical(r0$weights[keep], r1$weights)
})

test_that("a zero weight keeps a count that cannot be scored out of the sums", {
  # exp(-800) underflows to 0: the scores of that count are not numbers.
  x <- cbind(1, c(0, 0, -800))
  r <- pass(x, c(1, 3, 0), rep(0, 3), c(1, 1, 0), c(1, 1), 0.7, engine_uniform_grid())
  expect_identical(r$mu[3], 0)
  expect_true(all(is.finite(r$sum)) && all(is.finite(r$jacobian)))
})

test_that("empty designs and designs without columns", {
  g <- engine_uniform_grid()
  r <- pass(matrix(0, 0, 2), numeric(0), numeric(0), numeric(0), c(1, 0), 0.7, g, psi = TRUE)
  expect_identical(r$sum, c(0, 0, 0))
  expect_identical(r$jacobian, matrix(0, 3, 3))
  expect_identical(dim(r$psi), c(0L, 3L))
  expect_identical(r$mu, numeric(0))
  # p = 0: the means are exp(offset) and the sum is the dispersion equation.
  off <- log(c(2, 5, 9, 3))
  y <- c(0, 4, 30, 2)
  r <- pass(matrix(0, 4, 0), y, off, rep(1, 4), numeric(0), 0.9, g)
  expect_identical(r$mu, exp(off))
  expect_identical(r$sum, as.vector(nb_robust_equation(0.9, y, exp(off), g)))
  expect_identical(dim(r$jacobian), c(1L, 1L))
})

# ------------------------------------------------------------------ bad input

test_that("every argument is checked, with a message naming it", {
  g <- engine_uniform_grid()
  x <- cbind(1, c(0.1, 0.2, 0.3))
  y <- c(1, 2, 3)
  o <- rep(0, 3)
  w <- rep(1, 3)
  b <- c(1, 0)
  ok <- list(x = x, y = y, offset = o, w = w, beta = b, alpha = 0.7, grid = g, psi = FALSE)
  call_with <- function(...) {
    args <- ok
    args[names(list(...))] <- list(...)
    do.call(pass, args)
  }
  expect_silent(call_with())
  bad_grid <- g
  bad_grid$mgrid <- rev(g$mgrid)
  short_table <- g
  short_table$tables$tm12 <- g$tables$tm12[, -1]
  cases <- list(
    list(list(x = 1:3), "'x' must be a numeric matrix"),
    list(list(x = replace(x, 2, Inf)), "'x' must be finite"),
    list(list(x = replace(x, 2, NA)), "'x' must be finite"),
    list(list(y = c(1, -2, 3)), "'y' must be non-negative"),
    list(list(y = c(1, NA, 3)), "'y' must not contain missing values"),
    list(list(y = c(1, 2)), "'y' must have nrow(x) elements"),
    list(list(y = "a"), "'y' must be numeric"),
    list(list(offset = c(0, Inf, 0)), "'offset' must be finite"),
    list(list(offset = 0), "'offset' must have nrow(x) elements"),
    list(list(w = c(1, -1, 1)), "'w' must be non-negative"),
    list(list(w = c(1, NaN, 1)), "'w' must not contain missing values"),
    list(list(w = 1), "'w' must have nrow(x) elements"),
    list(list(beta = 1), "'beta' must have ncol(x) elements"),
    list(list(beta = c(1, NA)), "'beta' must not contain missing values"),
    list(list(alpha = -1), "'alpha' must be non-negative"),
    list(list(alpha = Inf), "'alpha' must be finite"),
    list(list(alpha = c(1, 2)), "'alpha' must be a single number"),
    list(list(grid = unclass(g)), "'grid' must be a correction grid"),
    list(list(grid = bad_grid), "'grid$mgrid' must be increasing"),
    list(list(grid = short_table), "'grid$tables$tm12' must be a numeric 4 x 7 matrix"),
    list(list(psi = NA), "'psi' must be TRUE or FALSE"),
    list(list(rows = "yes"), "'rows' must be TRUE or FALSE"),
    list(list(meat_weights = c(1, -1, 1)), "'meat_weights' must be non-negative"),
    list(list(meat_weights = c(1, 1)), "'meat_weights' must have nrow(x) elements"),
    list(list(threads = 0), "'threads' must be a whole number from 1 to 1024"),
    list(list(threads = 1.5), "'threads' must be a whole number from 1 to 1024"),
    list(list(threads = NA), "'threads' must be a whole number from 1 to 1024"))
  for (cs in cases) {
    expect_error(do.call(call_with, cs[[1]]), cs[[2]], fixed = TRUE)
  }
})

test_that("the native entry checks the lengths again before allocating", {
  g <- vestrano:::check_any_grid(engine_uniform_grid())
  fit_pass <- vestrano:::C_fit_pass
  x <- cbind(1, c(0.1, 0.2, 0.3))
  call <- function(x = cbind(1, c(0.1, 0.2, 0.3)), y = c(1, 2, 3), offset = rep(0, 3),
                   w = rep(1, 3), beta = c(1, 0), alpha = 0.7, agrid = g$agrid,
                   mgrid = g$mgrid, tables = g$tables, psi = FALSE, rows = TRUE,
                   meat_weights = NULL, threads = 1L, weight = 0L, jacobian = TRUE) {
    .Call(fit_pass, x, y, offset, w, beta, alpha, agrid, mgrid, tables, psi, rows,
          meat_weights, threads, weight, jacobian)
  }
  expect_type(call(), "list")
  expect_error(call(x = 1:6), "'x'")
  expect_error(call(y = c(1, 2)), "'y'")
  expect_error(call(offset = 0), "'offset'")
  expect_error(call(w = c(1L, 1L, 1L)), "'w'")
  expect_error(call(beta = 1), "'beta'")
  expect_error(call(alpha = c(1, 2)), "'alpha'")
  expect_error(call(agrid = 1), "'grid$agrid'", fixed = TRUE)
  expect_error(call(mgrid = c(2, 1, 3)), "'grid$mgrid'", fixed = TRUE)
  expect_error(call(tables = g$tables[-1]), "'grid$tables'", fixed = TRUE)
  expect_error(call(tables = replace(g$tables, 3, list(1))), "'grid$tables'", fixed = TRUE)
  expect_error(call(psi = NA), "'psi'")
  expect_error(call(rows = 1L), "'rows'")
  expect_error(call(meat_weights = c(1, 1)), "'meat_weights'")
  expect_error(call(meat_weights = 1:3), "'meat_weights'")
  expect_error(call(threads = 0L), "'threads'")
  expect_error(call(threads = 2), "'threads'")
  expect_error(call(threads = NA_integer_), "'threads'")
  expect_error(call(jacobian = NA), "'jacobian'")
  expect_error(call(jacobian = 1L), "'jacobian'")
})
