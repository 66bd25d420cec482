# The native node solver behind build_correction_grid(): the terms solve
# their defining equations across the whole range of means, dispersions and
# efficiencies, agree with the R reference builder, and take the smallest
# bound with a solution where the target is out of reach.

quiet_build <- function(...) suppressMessages(build_correction_grid(..., progress = FALSE))

# ---- main paths ------------------------------------------------------------

# Each case: the equations and the efficiency at the four nodes of a grid of
# two dispersions (one solve from scratch, one from its neighbour) and two
# means around (mu, alpha).
check_cases <- function(cases) {
  for (k in seq_len(nrow(cases))) {
    x <- cases[k, ]
    g <- quiet_build(x$alpha * c(1, 1.1), x$mu * c(1, 1.1), efficiency = x$efficiency)
    for (i in 1:2) for (j in 1:2) {
      label <- sprintf("mu = %g, alpha = %g, efficiency %g, node (%d, %d)", x$mu, x$alpha,
                       x$efficiency, i, j)
      t <- grid_node(g, i, j)
      sums <- grid_sums(grid_model(g$mgrid[j], g$agrid[i]), t$c, t$A, t$a)
      expect_lt(max(abs(sums$centre), abs(sums$second - diag(2))), x$tol, label = label)
      expect_lt(abs(sums$eff - g$efficiency[i, j]), 1e3 * x$tol, label = label)
      eff <- sums$target
      if (g$at_floor[i, j]) {
        expect_gt(eff, x$efficiency, label = label)
      } else {
        expect_lt(abs(eff - x$efficiency), max(1e-6, 1e3 * x$tol), label = label)
      }
    }
  }
}

test_that("the defining equations hold and the efficiency is the target, across the range", {
  check_cases(data.frame(
    mu = c(0.005, 0.005, 0.05, 0.05, 0.5, 0.5, 5, 5, 50, 1e3, 2, 20),
    alpha = c(0.01, 20, 1, 20, 0.01, 20, 0.01, 1, 20, 0.01, 0.3, 3),
    efficiency = c(0.95, 0.95, 0.9, 0.99, 0.8, 0.95, 0.99, 0.5, 0.95, 0.95, 0.5, 0.8),
    tol = 1e-9))
})

test_that("the defining equations hold and the efficiency is the target at large means", {
  # Supports of 3e5 counts and of 4e7 (binned to 1e6 points).
  check_cases(data.frame(
    mu = c(1e4, 1e5), alpha = c(1, 20), efficiency = c(0.9, 0.95),
    # At mean 1e5 and dispersion 20, A11 is about 4e6 and the mean scores
    # (y - mu)/(mu (1 + alpha mu)) carry a rounding of 1e-9 of their own: the
    # equations summed here in another order than the solver's differ from
    # its own by up to 1e-8 (the R reference's terms show the same).
    tol = c(1e-9, 1e-8)))
})

test_that("the terms agree with the R reference builder wherever it converges", {
  alpha <- c(0.05, 0.55, 1.05)
  mu <- c(0.5, 4.5, 8.5)
  native <- build_correction_grid(alpha, mu, progress = FALSE)
  ref <- build_correction_grid(alpha, mu, progress = FALSE, engine = "R")
  # The bounds: each builder to its own bracket (the reference's is 1e-6 wide).
  expect_equal(native$tables$tc, ref$tables$tc, tolerance = 2e-6)
  # The terms at the same bounds, to 1e-9 relative.
  fixed <- build_correction_grid(alpha, mu, c = native$tables$tc, progress = FALSE,
                                 engine = "R")
  for (name in c("tm11", "tm12", "tm22", "tv1", "tv2")) {
    expect_lt(max(abs(native$tables[[name]] - fixed$tables[[name]]) /
                    pmax(abs(fixed$tables[[name]]), 1e-3)), 1e-9, label = name)
  }
  # And with given bounds, also at a long-tailed node whose support is binned.
  bounds <- matrix(c(3, 5, 4, 6), 2L, 2L)
  a <- build_correction_grid(c(0.5, 4), c(2, 300), c = bounds, max_support = 2000L,
                             progress = FALSE)
  b <- build_correction_grid(c(0.5, 4), c(2, 300), c = bounds, max_support = 2000L,
                             progress = FALSE, engine = "R")
  expect_true(any(attr(a, "build")$support == 2000L))
  for (name in names(a$tables)) {
    expect_equal(a$tables[[name]], b$tables[[name]], tolerance = 1e-9, label = name)
  }
})

test_that("log-spaced axes give a grid for the host-side code only", {
  g <- build_correction_grid(c(0.1, 0.3, 1), c(0.01, 0.1, 1, 10), progress = FALSE)
  expect_false(g$uniform)
  expect_identical(g$target, 0.95)
  expect_identical(dim(g$efficiency), c(3L, 4L))
  expect_output(print(g), "mean: +4 nodes from 0.01 to 10 \\(log spacing\\)")
  expect_true(is.na(summary(g)$axes["mean", "step"]))
  expect_error(nb_correction_terms(g, 1, 0.5), "'grid$agrid' must be equally spaced",
               fixed = TRUE)
})

test_that("nodes at alpha = 0 and tiny alpha solve their equations and are continuous", {
  mu <- c(0.5, 5, 50, 500)
  g <- quiet_build(c(0, 1e-8, 1e-6), mu)
  for (i in 1:3) for (j in seq_along(mu)) {
    t <- grid_node(g, i, j)
    sums <- grid_sums(grid_exact_model(mu[j], g$agrid[i]), t$c, t$A, t$a)
    expect_lt(max(abs(sums$centre), abs(sums$second - diag(2))), 1e-8,
              label = sprintf("alpha = %g, mu = %g", g$agrid[i], mu[j]))
  }
  # From 0 to 1e-8 the terms move by about alpha mu^2 of themselves.
  for (name in c("tc", "tm11", "tm22", "tv2")) {
    rel <- abs(g$tables[[name]][2, ] - g$tables[[name]][1, ]) / abs(g$tables[[name]][1, ])
    expect_true(all(rel < 1e-5), label = name)
  }
})

# ---- the floor of the bound ------------------------------------------------

test_that("out of reach, a node takes the smallest bound with a solution, said once", {
  # At mean 0.005 the zero count holds 99.5% of the mass, and no bound much
  # below 282 has a solution at dispersion 0.01; its efficiency there is 0.993.
  msgs <- character(0)
  g <- withCallingHandlers(
    build_correction_grid(c(0.01, 0.02), c(0.005, 0.01), efficiency = 0.95, progress = FALSE),
    vestrano_grid_floor = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_length(msgs, 1L)
  expect_match(msgs, "nodes cannot reach efficiency 0.95")
  expect_true(g$at_floor[1L, 1L])
  expect_gt(g$efficiency[1L, 1L], 0.95)
  expect_lt(grid_equation_error(g, 1L, 1L), 1e-9)
  # A bound 1e-5 lower has no solution.
  expect_error(build_correction_grid(c(0.01, 0.02), c(0.005, 0.01),
                                     c = g$tables$tc * (1 - 1e-5), progress = FALSE),
               "no solution with bound c = .* at the node alpha = 0.01, mu = 0.005")
})

test_that("no bound reaches below the limit that the mass of one count sets", {
  # E psi = 0, E psi psi' = I and |psi| <= c give c^2 >= 2 p/(1 - p) for the
  # probability p of any count: at mean 0.05, dispersion 1, p(0) = 1/1.05.
  p0 <- stats::dnbinom(0, size = 1, mu = 0.05)
  g <- quiet_build(c(1, 1.5), c(0.05, 0.1), efficiency = 0.5)
  expect_gt(g$tables$tc[1L, 1L], sqrt(2 * p0 / (1 - p0)))
  expect_error(build_correction_grid(c(1, 1.5), c(0.05, 0.1),
                                     c = 0.999 * sqrt(2 * p0 / (1 - p0)), progress = FALSE),
               "no solution with bound")
})

# ---- errors and edge cases -------------------------------------------------

test_that("the helper re-checks what it is given", {
  call <- function(mu = 1, alpha = 1, bound = NA_real_,
                   control = c(0.95, 1e-12, 2000, 1e-10, 100, 1e-6, 0)) {
    .Call(vestrano:::C_obre_column, mu, alpha, bound, control)
  }
  expect_error(call(mu = 1L), "'mu' must be one double")
  expect_error(call(mu = -1), "'mu' must be positive")
  expect_error(call(alpha = c(1, NaN)), "'alpha' must be non-negative")
  expect_error(call(alpha = c(-1, 1)), "'alpha' must be non-negative")
  expect_error(call(bound = c(3, 4)), "'bound' must be a double of length 1")
  expect_error(call(control = c(0.95, 1e-12, 2000, 1e-10, 100, 1e-6)), "'control'")
  expect_error(call(control = c(0.95, 1e-12, 2^40, 1e-10, 100, 1e-6, 0)), "'max_support'")
  expect_error(call(control = c(0.95, 1e-12, 2000, 1e-10, -5, 1e-6, 0)), "'maxit'")
  expect_error(call(control = c(1.5, 1e-12, 2000, 1e-10, 100, 1e-6, 0)), "'efficiency'")
  # The weight code is checked as a double, before it becomes an int.
  for (code in c(2, -1, 0.5, NaN, 2^40)) {
    expect_error(call(control = c(0.95, 1e-12, 2000, 1e-10, 100, 1e-6, code)), "'weight'",
                 label = format(code))
  }
  r <- call(alpha = c(0.5, 1))
  expect_named(r, c("c", "tm11", "tm12", "tm22", "tv1", "tv2", "eff", "eff_alpha", "status",
                    "iter", "support"))
  expect_identical(r$status, c(0L, 0L))
  biweight <- call(alpha = c(0.5, 1), control = c(0.95, 1e-12, 2000, 1e-10, 100, 1e-6, 1))
  expect_identical(biweight$status, c(0L, 0L))
  expect_true(all(biweight$c > r$c))
})
