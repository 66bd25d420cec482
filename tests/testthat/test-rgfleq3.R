# The robust dispersion solver: scan and regula falsi over
# F(a) = eqalpha(a) - rhs, with the flagged-evaluation limit, the equal-ends
# rule and its own warnings under iwarn = 1.

# Weighted counts on eight rows inside a general grid. With rhs = 0 the
# function is positive at 0.1 and negative from 0.3 to 1.9.
solver_case <- function(seed = 3, n = 80) {
  set.seed(seed)
  grid <- tab_grid(0.05, 2, 9, 0.5, 30, 12)
  mu <- seq(1, 25, length.out = 8)
  idx <- rep_len(seq_along(mu), n)
  y <- rnbinom(n, size = 2, mu = mu[idx])
  list(grid = grid, tables = robust_smooth_tables(grid), mu = mu, idx = idx, y = y,
       w = runif(n, 0.5, 1.5))
}

# Solves with the native solver under iwarn = 0, 1 and 2 and with the R
# procedure over the same eqalpha, and checks that the roots, the counts and
# the printed lines agree. Returns the reference result.
expect_as_reference <- function(k, rhs, afirst, alast, nscan, tol, maxit, grid = k$grid,
                                mu = k$mu, idx = k$idx, y = k$y, w = k$w, n = length(y),
                                nmu = length(mu)) {
  solve <- function(iwarn) {
    robust_output(robust_rgfleq3(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, grid,
                                 k$tables, w, iwarn = iwarn, n = n, nmu = nmu))
  }
  F <- robust_evaluator(rhs, y, mu, idx, grid, k$tables, w, iwarn = 1L, n = n, nmu = nmu)
  ref <- robust_ref_bracket(F, afirst, alast, nscan, tol, maxit)
  quiet <- solve(0L)
  expect_identical(quiet$value, ref[c("alpha", "iter")])
  expect_identical(quiet$out, character(0))
  loud <- solve(1L)
  expect_identical(loud$value, quiet$value)
  expect_identical(loud$out, c(ref$out, robust_solver_lines(ref$outcome)))
  # Any other non-zero switch: the evaluations warn, the solver does not.
  for (iwarn in c(2L, -1L)) {
    other <- solve(iwarn)
    expect_identical(other$value, quiet$value)
    expect_identical(other$out, ref$out)
  }
  invisible(ref)
}

# ------------------------------------------------------------------ main paths

test_that("the solver runs the bracketing procedure exactly", {
  k <- solver_case()
  g <- k$grid
  # Dispersion axis starting at 0.4: the first scan points lie below it.
  part <- modifyList(g, list(alo = 0.4, agrid = seq(0.4, 2, length.out = 9)))
  cases <- list(
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-8, maxit = 50L),
    list(rhs = 0, afirst = 1.9, alast = 0.1, nscan = 10L, tol = 1e-8, maxit = 50L),
    list(rhs = -15, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-10, maxit = 50L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 0, maxit = 5L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 2L, tol = 1e-6, maxit = 100L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-300, maxit = 0L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-300, maxit = -3L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e3, maxit = 0L),
    list(rhs = 50, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-8, maxit = 50L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 1L, tol = 1e-8, maxit = 50L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 0L, tol = 1e-8, maxit = 50L),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = -2L, tol = 1e-8, maxit = 50L),
    list(rhs = -15, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-10, maxit = 50L,
         grid = part),
    list(rhs = 0, afirst = 0.1, alast = 1.9, nscan = 10L, tol = 1e-10, maxit = 50L,
         grid = part)
  )
  outcomes <- character(0)
  for (cs in cases) {
    ref <- do.call(expect_as_reference, c(list(k), cs))
    outcomes <- c(outcomes, ref$outcome)
    if (ref$outcome == "converged") {
      grid <- if (is.null(cs$grid)) g else cs$grid
      value <- robust_eqalpha(ref$alpha, k$y, k$mu, k$idx, grid, k$tables, k$w)$f - cs$rhs
      expect_lt(abs(value), cs$tol)
    }
  }
  # The table covers every way the solver can end.
  expect_setequal(outcomes, c("converged", "iteration limit", "no root"))
})

test_that("a converged root at iter = maxit is a success, one update less is the limit", {
  k <- solver_case()
  first <- robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-8, 50L, k$y, k$mu, k$idx, k$grid, k$tables,
                          k$w)
  expect_gt(first$iter, 0L)
  at_limit <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-8, first$iter, k$y, k$mu,
                                           k$idx, k$grid, k$tables, k$w, iwarn = 1L))
  expect_identical(at_limit$value, first)
  expect_identical(at_limit$out, character(0))
  short <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-8, first$iter - 1L, k$y, k$mu,
                                        k$idx, k$grid, k$tables, k$w, iwarn = 1L))
  expect_identical(short$value$iter, first$iter - 1L)
  expect_identical(short$out, robust_warning_lines(402L, "RGFLEQ3 "))
})

test_that("maxit = 0 returns the first interpolated point of the first bracket", {
  k <- solver_case()
  f <- function(a) robust_eqalpha(a, k$y, k$mu, k$idx, k$grid, k$tables, k$w)$f
  # The first sign change lies between the first two scan points.
  a <- 0.1
  b <- a + (1.9 - 0.1) / 9
  fa <- f(a)
  fb <- f(b)
  expect_true(fa > 0 && fb < 0)
  r <- (a * fb - b * fa) / (fb - fa)
  loose <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 10L, abs(f(r)) * 2, 0L, k$y, k$mu, k$idx,
                                        k$grid, k$tables, k$w, iwarn = 1L))
  expect_identical(loose$value, list(alpha = r, iter = 0L))
  expect_identical(loose$out, character(0))
  tight <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 10L, abs(f(r)) / 2, 0L, k$y, k$mu, k$idx,
                                        k$grid, k$tables, k$w, iwarn = 1L))
  expect_identical(tight$value, list(alpha = r, iter = 0L))
  expect_identical(tight$out, robust_warning_lines(402L, "RGFLEQ3 "))
})

test_that("with every evaluation flagged the solver gives up after the update past 2 nscan", {
  k <- solver_case()
  # Every trial dispersion lies below the dispersion range.
  above <- tab_grid(2.5, 4, 4, 0.5, 30, 12)
  nscan <- 4L
  ref <- expect_as_reference(k, 0, 0.1, 1.9, nscan, 1e-9, 100L, grid = above)
  expect_identical(ref$outcome, "no root")
  expect_identical(ref$flagged, ref$evals)
  # The count starts with the evaluation at afirst: the one after which it
  # first exceeds 2 nscan is evaluation 2 nscan + 1.
  expect_identical(ref$evals, 2L * nscan + 1L)
  expect_identical(ref$out, rep(robust_warning_lines(401L, "FTITAAB "), ref$evals))
  # Without the limit the same function would have converged.
  F <- robust_evaluator(0, k$y, k$mu, k$idx, above, k$tables, k$w)
  unflagged <- function(a) modifyList(F(a), list(flagged = FALSE))
  expect_identical(robust_ref_bracket(unflagged, 0.1, 1.9, nscan, 1e-9, 100L)$outcome,
                   "converged")
})

test_that("only the last row's status flags an evaluation", {
  k <- solver_case()
  # A row that no observation uses, with its mean above the grid: F is
  # unchanged and every evaluation warns 404, but it is flagged only when the
  # row comes last.
  outside_first <- c(40, k$mu)
  outside_last <- c(k$mu, 40)
  plain <- robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-14, 100L, k$y, k$mu, k$idx, k$grid, k$tables,
                          k$w)
  first <- expect_as_reference(k, 0, 0.1, 1.9, 10L, 1e-14, 100L, mu = outside_first,
                               idx = k$idx + 1L)
  last <- expect_as_reference(k, 0, 0.1, 1.9, 10L, 1e-14, 100L, mu = outside_last)
  expect_identical(first[c("alpha", "iter")], plain)
  expect_identical(first$flagged, 0L)
  expect_identical(first$out, rep(robust_warning_lines(404L, "FTITAAB "), first$evals))
  expect_identical(last$outcome, "no root")
  expect_identical(last$flagged, last$evals)
})

# ---------------------------------------------------------------------- errors

test_that("broken preconditions are rejected before the first evaluation", {
  k <- solver_case(n = 6)
  label <- "RGFLEQ3 "
  # Every evaluation would warn: the first one must not have happened.
  mu <- k$mu + 100
  solve <- function(idx = k$idx, grid = k$grid, tables = k$tables, nmu = length(mu)) {
    robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-8, 50L, k$y, mu, idx, grid, tables, iwarn = 1L,
                   nmu = nmu)
  }
  robust_expect_input_error(solve(idx = replace(k$idx, 2, 9L)), label)
  robust_expect_input_error(solve(idx = replace(k$idx, 6, 0L)), label)
  robust_expect_input_error(solve(nmu = 0L), label)
  robust_expect_bad_grids(solve, k$grid, k$tables, label,
                          list(list(alo = 3), list(mhi = 0.5), list(ahi = NaN)))
})

# ------------------------------------------------------------------ edge cases

test_that("a first bracket whose two ends are exactly 0 is a failure", {
  k <- solver_case(n = 12)
  # Zero observation weights make the function 0 at every dispersion.
  ref <- expect_as_reference(k, 0, 0.1, 1.9, 10L, 1e-8, 50L, w = rep(0, 12))
  expect_identical(ref[c("alpha", "iter", "evals")], list(alpha = -999, iter = -1L, evals = 2L))
  # No observations, rows still looked up: one of them above the grid makes
  # both evaluations warn and be flagged.
  rows_only <- expect_as_reference(k, 0, 0.1, 1.9, 10L, 1e-8, 50L, mu = c(k$mu, 40), n = 0L)
  expect_identical(rows_only[c("alpha", "evals", "flagged")],
                   list(alpha = -999, evals = 2L, flagged = 2L))
  expect_identical(rows_only$out, rep(robust_warning_lines(404L, "FTITAAB "), 2))
  # No rows and no observations: no lookup, no flag, no grid check.
  bad_grid <- modifyList(k$grid, list(alo = 5))
  none <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 10L, 1e-8, 50L, 0, 0, 1L, bad_grid,
                                       k$tables, iwarn = 1L, n = 0L, nmu = 0L))
  expect_identical(none$value, list(alpha = -999, iter = -1L))
  expect_identical(none$out, robust_warning_lines(499L, "RGFLEQ3 "))
  other <- robust_output(robust_rgfleq3(1, 0.1, 1.9, 10L, 1e-8, 50L, 0, 0, 1L, bad_grid,
                                        k$tables, iwarn = 1L, n = 0L, nmu = 0L))
  expect_identical(other$value, list(alpha = -999, iter = -1L))
  expect_identical(other$out, robust_warning_lines(499L, "RGFLEQ3 "))
})

test_that("a root at afirst is found at once; with tol = 0 the update leaves equal ends", {
  k <- solver_case()
  rhs <- robust_eqalpha(0.1, k$y, k$mu, k$idx, k$grid, k$tables, k$w)$f
  found <- expect_as_reference(k, rhs, 0.1, 1.9, 10L, 1e-10, 50L)
  expect_identical(found$outcome, "converged")
  expect_identical(found$evals, 3L)
  # |F| < 0 never holds: the updates bring the right end onto the root at
  # afirst, both ends are 0, and the solver gives up (the grid covers every
  # trial dispersion, so no evaluation is flagged).
  stuck <- expect_as_reference(k, rhs, 0.1, 1.9, 10L, 0, 50L)
  expect_identical(stuck[c("outcome", "flagged")], list(outcome = "no root", flagged = 0L))
  expect_gt(stuck$evals, 2L)
})

test_that("nscan = 1 evaluates once at afirst, warns there, then fails", {
  k <- solver_case()
  above <- tab_grid(2.5, 4, 4, 0.5, 30, 12)
  res <- robust_output(robust_rgfleq3(0, 0.1, 1.9, 1L, 1e-8, 50L, k$y, k$mu, k$idx, above,
                                      k$tables, k$w, iwarn = 1L))
  expect_identical(res$value, list(alpha = -999, iter = -1L))
  expect_identical(res$out, c(robust_warning_lines(401L, "FTITAAB "),
                              robust_warning_lines(499L, "RGFLEQ3 ")))
})

# ---------------------------------------------------------- a statistical check

test_that("with every weight 1 the robust root is the maximum-likelihood root", {
  skip_if_not_installed("MASS")
  # Counts from a negative binomial with known means and dispersion 0.5.
  # Identity matrix, zero centring and a bound above every score norm make
  # each term of the robust sum exactly the dispersion score, so both solvers
  # see the same function, bit for bit, at every point and take the same steps:
  # the roots are identical.
  set.seed(20240531)
  mu <- c(0.8, 2, 3.5, 5, 8, 12, 17, 25)
  idx <- sample(length(mu), 400, replace = TRUE)
  y <- rnbinom(400, size = 1 / 0.5, mu = mu[idx])
  grid <- tab_grid(0.01, 3, 7, 0.5, 30, 9)
  tables <- robust_tables(grid)
  ml <- robust_rgfleqml(0, 0.05, 2.5, 12L, 1e-9, 100L, y, mu, idx)
  rob <- robust_rgfleq3(0, 0.05, 2.5, 12L, 1e-9, 100L, y, mu, idx, grid, tables)
  expect_identical(rob, ml)
  expect_gt(ml$iter, 0L)
  # The maximum-likelihood estimate from MASS, and the truth.
  theta <- MASS::theta.ml(y, mu[idx], limit = 100, eps = 1e-12)
  expect_equal(rob$alpha, 1 / as.numeric(theta), tolerance = 1e-6)
  expect_lt(abs(rob$alpha - 0.5), 0.15)
})
