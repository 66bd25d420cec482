# The R functions of the package: each gives exactly what the routine it wraps
# gives, refuses invalid input in R with a message naming the argument, and
# documents itself with examples that run.

# ---- main paths ------------------------------------------------------------

test_that("nb_scores gives sb1's scores, one call per distinct mean and dispersion", {
  y <- c(0, 1, 2, 2.9, 7, 40, 3)
  # 2.9 is no count of the model, but it has the routine's score.
  nb_scores <- function(...) {
    suppressWarnings(vestrano::nb_scores(...), classes = "vestrano_noninteger_counts")
  }
  sc <- nb_scores(y, 5, 0.5)
  expect_identical(dimnames(sc), list(NULL, c("mean", "dispersion")))
  expect_identical(unname(sc), sb1(y, 5, 0.5))

  mu <- c(1, 5, 5, 2, 1, 9, 5)
  alpha <- c(0.5, 0.5, 1, 0.5, 0.5, 0.2, 0.5)
  by_count <- t(vapply(seq_along(y), function(i) sb1(y[i], mu[i], alpha[i])[1, ], c(0, 0)))
  expect_identical(unname(nb_scores(y, mu, alpha)), by_count)
  expect_identical(unname(nb_scores(y, 5, 0.5, tol = -1)), sb1(y, 5, 0.5, tol = -1))

  # Counts past the running sums' table and past the int range of the sum's
  # bound, each with its own mean, in one call. Here nb_scores() deliberately
  # differs from sb1: counts of more than 64 terms take the digamma form
  # (sb1's running sums lose digits), means this large the mean score
  # (y - mu)/(mu u); the reference is the digamma form written in R.
  big <- c(3, 2^21 + 5, 3e6, 2^31 + 3, 0, 2^21 + 5)
  mu <- c(2, 40, 3e6, 2^31, 1, 7)
  expect_equal(unname(nb_scores(big, mu, 0.3)), unname(ref_scores(big, mu, 0.3)),
               tolerance = 1e-12)
  small <- big < 66
  by_count <- t(vapply(which(small), function(i) sb1(big[i], mu[i], 0.3)[1, ], c(0, 0)))
  expect_identical(unname(nb_scores(big[small], mu[small], 0.3)), by_count)
})

test_that("nb_dispersion_ml with a tolerance gives rgfleqml's root and count over its scan", {
  d <- iface_data()
  fit <- nb_dispersion_ml(d$y, d$mu, idx = d$idx, tol = 1e-8)
  expect_s3_class(fit, "vestrano_dispersion")
  expect_identical(fit[c("alpha", "iter")], robust_rgfleqml(y = d$y, mu = d$mu, idx = d$idx))
  expect_identical(fit$status, "converged")
  expect_identical(fit$warnings, list())
  expect_identical(fit$theta, 1 / fit$alpha)

  # One mean per count, or one mean for all, are the same problem as rows.
  expect_identical(nb_dispersion_ml(d$y, d$mu[d$idx], tol = 1e-8)$alpha, fit$alpha)
  expect_identical(nb_dispersion_ml(d$y, 4, tol = 1e-8)[c("alpha", "iter")],
                   robust_rgfleqml(y = d$y, mu = 4, idx = rep(1L, length(d$y))))

  controls <- list(rhs = 1.5, lower = 0.05, upper = 3, nscan = 7L, tol = 1e-6, maxit = 40L)
  fit <- do.call(nb_dispersion_ml, c(list(d$y, d$mu, d$idx), controls))
  expect_identical(fit[c("alpha", "iter")],
                   do.call(robust_rgfleqml, c(list(y = d$y, mu = d$mu, idx = d$idx),
                           setNames(controls, c("rhs", "afirst", "alast", "nscan", "tol",
                                                "maxit")))))
  expect_identical(fit[names(controls)], controls)
})

test_that("nb_dispersion_ml's defaults find the root of the same equation, MASS's estimate", {
  d <- iface_data()
  fit <- nb_dispersion_ml(d$y, d$mu, idx = d$idx)
  expect_identical(fit$status, "converged")
  expect_identical(fit$warnings, list())
  # The same equation: rgfleqml's own root to its absolute tolerance, and
  # rgfleqml started on the bracket ends that the function chose converges
  # at once under the tolerance it reports.
  expect_equal(fit$alpha, robust_rgfleqml(y = d$y, mu = d$mu, idx = d$idx, tol = 1e-12)$alpha,
               tolerance = 1e-9)
  expect_lt(abs(eqalfaml(fit$alpha, d$y, d$mu, d$idx)), fit$tol)
  theta <- MASS::theta.ml(d$y, d$mu[d$idx], limit = 100, eps = 1e-12)
  expect_equal(fit$alpha, 1 / as.numeric(theta), tolerance = 1e-8)
  expect_identical(nb_dispersion_ml(d$y, d$mu[d$idx])$alpha, fit$alpha)
})

test_that("nb_dispersion_robust with a tolerance gives rgfleq3's root and count", {
  d <- iface_data()
  g <- iface_grid()
  fit <- nb_dispersion_robust(d$y, d$mu, g, idx = d$idx, w = d$w, tol = 1e-8)
  expect_identical(fit$method, "robust")
  expect_identical(fit$status, "converged")
  # The scan runs over the grid's dispersion range unless told otherwise.
  expect_identical(c(fit$lower, fit$upper), c(g$alo, g$ahi))
  fit <- nb_dispersion_robust(d$y, d$mu, g, idx = d$idx, rhs = -0.5, lower = 0.2,
                              upper = 1.9, nscan = 9, tol = 1e-10, maxit = 60)
  expect_identical(fit[c("alpha", "iter")],
                   robust_rgfleq3(y = d$y, mu = d$mu, idx = d$idx, grid = g, w = 1, rhs = -0.5,
                                  afirst = 0.2, alast = 1.9, nscan = 9, tol = 1e-10, maxit = 60))
  # All weights 1: the robust root is the maximum-likelihood one.
  robust <- nb_dispersion_robust(d$y, d$mu, iface_identity_grid(), idx = d$idx)
  expect_equal(robust$alpha, nb_dispersion_ml(d$y, d$mu, idx = d$idx)$alpha, tolerance = 1e-9)
})

test_that("nb_dispersion_robust's defaults find the root of the same equation", {
  d <- iface_data()
  g <- iface_grid()
  fit <- nb_dispersion_robust(d$y, d$mu, g, idx = d$idx, w = d$w)
  expect_identical(fit$status, "converged")
  expect_equal(fit$alpha, robust_rgfleq3(y = d$y, mu = d$mu, idx = d$idx, grid = g, w = d$w,
                                         tol = 1e-12)$alpha,
               tolerance = 1e-9)
  expect_lt(abs(robust_eqalpha(fit$alpha, d$y, d$mu, d$idx, g, w = d$w)$f), fit$tol)
})

test_that("nb_correction_terms gives ftitaab's and ftitaabn's terms point by point", {
  g <- iface_grid()
  mu <- c(0.5, 3.3, 20.5, 25, 0.1, 7)
  alpha <- c(0.1, 0.73, 2.1, 1, 3, -1)
  terms <- nb_correction_terms(g, mu, alpha)
  expect_named(terms, c("c", "amat", "avec", "stat"))
  expect_identical(colnames(terms$amat), c("m11", "m21", "m12", "m22"))
  expect_identical(colnames(terms$avec), c("v1", "v2"))
  ext <- nb_correction_terms(g, mu, alpha, nodes = TRUE)
  for (i in seq_along(mu)) {
    r <- ftitaab_terms(c(mu[i], alpha[i]), g)
    expect_identical(list(terms$c[i], unname(terms$amat[i, ]), unname(terms$avec[i, ]),
                          terms$stat[i]), unname(r))
    r <- ftitaabn_terms(c(mu[i], alpha[i]), g)
    got <- lapply(names(r), function(k) {
      if (is.matrix(ext[[k]])) unname(ext[[k]][i, ]) else ext[[k]][i]
    })
    expect_identical(got, unname(r))
  }
  expect_identical(terms$stat, c(0L, 0L, 0L, 4L, 3L, 1L))
  # A single point recycles against the other coordinate.
  expect_identical(nb_correction_terms(g, 3.3, alpha)$c,
                   nb_correction_terms(g, rep(3.3, 6), alpha)$c)
})

test_that("nb_correction_terms returns the matrix in storage order", {
  flat <- function(v) matrix(v, 5, 6)
  g <- correction_grid(iface_alpha_nodes, iface_mu_nodes,
                       list(tc = flat(1), tm11 = flat(11), tm12 = flat(12), tm21 = flat(21),
                            tm22 = flat(22), tv1 = flat(1), tv2 = flat(2)))
  terms <- nb_correction_terms(g, c(4, 40), c(0.5, 0.5))
  # Constant tables come back as their constants up to rounding inside a
  # cell, exactly outside the grid (a corner).
  expect_equal(unname(terms$amat[1, ]), c(11, 21, 12, 22))
  expect_identical(unname(terms$amat[2, ]), c(11, 21, 12, 22))
  expect_identical(unname(terms$avec[2, ]), c(1, 2))
})

test_that("nb_robust_equation gives eqalpha's value and status", {
  d <- iface_data()
  g <- iface_grid()
  for (alpha in c(0.05, 0.4, 1.3)) {
    f <- suppressWarnings(nb_robust_equation(alpha, d$y, d$mu, g, w = d$w, idx = d$idx))
    r <- robust_eqalpha(alpha, d$y, d$mu, d$idx, g, w = d$w)
    expect_identical(f, structure(r$f, stat = r$stat))
  }
  # No idx: every observation its own row; one mean: a single row.
  f <- nb_robust_equation(0.4, d$y, d$mu[d$idx], g)
  r <- robust_eqalpha(0.4, d$y, d$mu[d$idx], seq_along(d$y), g, w = 1)
  expect_identical(as.numeric(f), r$f)
  f <- nb_robust_equation(0.4, d$y, 4, g, w = d$w)
  expect_identical(as.numeric(f), robust_eqalpha(0.4, d$y, 4, rep(1L, 60), g, w = d$w)$f)
})

test_that("nb_robust_equation_terms gives meqalpha's value, and eqalpha's with looked-up terms", {
  d <- iface_data()
  g <- iface_grid()
  terms <- nb_correction_terms(g, d$mu, 0.4)
  f <- nb_robust_equation_terms(0.4, d$y, d$mu, terms, w = d$w, idx = d$idx)
  expect_identical(as.numeric(f),
                   robust_meqalpha(0.4, d$y, d$mu, d$idx,
                                   list(terms$c, terms$amat[, 1], terms$amat[, 3],
                                        terms$amat[, 2], terms$amat[, 4], terms$avec[, 1],
                                        terms$avec[, 2]), d$w))
  expect_identical(f, nb_robust_equation(0.4, d$y, d$mu, g, w = d$w, idx = d$idx))
  # Plain vectors for a single row.
  one <- list(c = 1.5, amat = c(1, 0.1, 0, 1), avec = c(0.1, -0.1))
  expect_identical(as.numeric(nb_robust_equation_terms(0.4, d$y, 4, one)),
                   robust_meqalpha(0.4, d$y, 4, rep(1L, 60), list(1.5, 1, 0, 0.1, 1, 0.1, -0.1)))
})

test_that("nb_joint_equations gives eq1eq2's outputs", {
  d <- iface_data()
  g <- iface_grid()
  set.seed(8)
  x <- rnorm(60)
  fac <- c(1.5, 0.5, 2, 1)
  aux <- c(10, 20, 30, 40)
  eq <- nb_joint_equations(0.6, x, d$y, d$mu, fac, aux, g, w = d$w, idx = d$idx)
  expect_identical(eq, joint_eq1eq2(0.6, x, d$y, d$mu, fac, aux, d$idx, g, w = d$w)[names(eq)])
  # Row values given once are shared by all rows.
  eq <- nb_joint_equations(0.6, 1, d$y, d$mu, 2, 0, g, idx = d$idx)
  expect_identical(eq, joint_eq1eq2(0.6, rep(1, 60), d$y, d$mu, rep(2, 4), rep(0, 4), d$idx, g,
                                    w = rep(1, 60))[names(eq)])
})

test_that("correction_grid keeps the routines' arguments, and prints and summarises", {
  g <- iface_grid()
  expect_s3_class(g, "correction_grid")
  expect_named(g, c("alo", "ahi", "mlo", "mhi", "agrid", "na", "mgrid", "nm", "tables",
                    "efficiency", "efficiency_alpha", "at_floor", "target", "weight",
                    "uniform"))
  # Tables from the user: no efficiency is known, made for the Huber-type weight.
  expect_true(all(is.na(g$efficiency)) && all(is.na(g$efficiency_alpha)) && !any(g$at_floor) &&
                is.na(g$target) && g$uniform)
  expect_identical(g$weight, "huber")
  expect_identical(g[c("alo", "ahi", "mlo", "mhi", "na", "nm")],
                   list(alo = 0.1, ahi = 2.1, mlo = 0.5, mhi = 20.5, na = 5L, nm = 6L))
  expect_named(g$tables, c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2"))
  expect_identical(g$tables$tm21, iface_tables()$tm21)
  # Table order in the list does not matter, and a column-major vector is a matrix.
  tabs <- rev(iface_tables())
  tabs$tv2 <- as.vector(tabs$tv2)
  expect_identical(correction_grid(iface_alpha_nodes, iface_mu_nodes, tabs), g)

  expect_output(print(g), "dispersion: 5 nodes from 0.1 to 2.1")
  s <- summary(g)
  expect_s3_class(s, "summary.correction_grid")
  expect_identical(s$tables["tc", ], c(min = min(g$tables$tc), max = max(g$tables$tc)))
  expect_identical(s$axes["mean", "step"], 4)
  expect_output(print(s), "Table ranges")
})

test_that("the print method says how the solve ended", {
  d <- iface_data()
  expect_output(print(nb_dispersion_ml(d$y, d$mu, d$idx)), "converged after [0-9]+ updates")
  fit <- suppressWarnings(nb_dispersion_ml(d$y, d$mu, d$idx, lower = 5, upper = 9))
  expect_output(print(fit), "NA \\(no root found\\)")
  expect_output(print(fit), "warning: no root found \\(code 499\\)")
})

# ---- errors ----------------------------------------------------------------

# The call fails in R, before any routine runs, with exactly this message and
# no call attached.
expect_refused <- function(expr, message) {
  err <- tryCatch({
    force(expr)
    NULL
  }, error = function(e) e)
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), message)
  expect_null(conditionCall(err))
}

test_that("invalid arguments are refused in R with a message naming them", {
  d <- iface_data()
  g <- iface_grid()
  y <- d$y
  # The terms of one row, one part changed at a time.
  one <- function(bound = 1, amat = c(1, 0, 0, 1), avec = c(0, 0)) {
    list(c = bound, amat = amat, avec = avec)
  }
  expect_refused(nb_scores("1", 1, 1), "'y' must be numeric")
  expect_refused(nb_scores(c(1, NA), 1, 1), "'y' must not contain missing values")
  expect_refused(nb_scores(c(1, Inf), 1, 1), "'y' must be finite")
  expect_refused(nb_scores(-1, 1, 1), "'y' must be non-negative")
  expect_refused(nb_scores(1, 0, 1), "'mu' must be positive")
  expect_refused(nb_scores(1:3, c(1, 2), 1), "'mu' must have length 1 or length(y)")
  expect_refused(nb_scores(1, 1, -0.1), "'alpha' must be non-negative")
  expect_refused(nb_scores(1:3, 1, c(1, 2)), "'alpha' must have length 1 or length(y)")
  expect_refused(nb_scores(1, 1, 1, tol = NA_real_), "'tol' must not contain missing values")
  expect_refused(nb_scores(1, 1, 1, tol = 1:2), "'tol' must be a single number")
  expect_refused(nb_dispersion_ml(y, c(1, 2)),
                 "'mu' must have length 1 or length(y) when 'idx' is NULL")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = d$idx[-1]), "'idx' must have length(y) elements")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = replace(d$idx, 3, 5)),
                 "'idx' must lie in 1..length(mu)")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = replace(d$idx, 3, 0)),
                 "'idx' must lie in 1..length(mu)")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = replace(d$idx, 3, 1.5)),
                 "'idx' must hold whole numbers")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = replace(d$idx, 3, NA)),
                 "'idx' must not contain missing values")
  expect_refused(nb_dispersion_ml(y, d$mu, idx = as.character(d$idx)), "'idx' must be numeric")
  expect_refused(nb_dispersion_ml(y, 4, rhs = Inf), "'rhs' must be finite")
  expect_refused(nb_dispersion_ml(y, 4, lower = 0), "'lower' must be positive")
  expect_refused(nb_dispersion_ml(y, 4, lower = 2, upper = 2),
                 "'upper' must be greater than 'lower'")
  expect_refused(nb_dispersion_ml(y, 4, nscan = 1), "'nscan' must be at least 2")
  expect_refused(nb_dispersion_ml(y, 4, nscan = 10.5), "'nscan' must be a single whole number")
  expect_refused(nb_dispersion_ml(y, 4, nscan = 2^31), "'nscan' must be a single whole number")
  expect_refused(nb_dispersion_ml(y, 4, tol = 0), "'tol' must be positive")
  expect_refused(nb_dispersion_ml(y, 4, maxit = -1), "'maxit' must be at least 0")
  expect_refused(nb_dispersion_robust(y, 4, g, w = -1), "'w' must be non-negative")
  expect_refused(nb_dispersion_robust(y, 4, g, w = 1:2), "'w' must have length 1 or length(y)")
  expect_refused(nb_dispersion_robust(y, 4, list()),
                 "'grid' must be a correction grid (see correction_grid())")
  expect_refused(nb_robust_equation(NA, y, 4, g), "'alpha' must not contain missing values")
  expect_refused(nb_robust_equation(c(1, 2), y, 4, g), "'alpha' must be a single number")
  expect_refused(nb_robust_equation(-1, y, 4, g), "'alpha' must be non-negative")
  expect_refused(nb_robust_equation_terms(0.5, y, d$mu, list(c = 1), idx = d$idx),
                 "'terms' must be a list with elements c, amat and avec")
  expect_refused(nb_robust_equation_terms(0.5, y, d$mu, one(), idx = d$idx),
                 "'terms$c' must be a numeric vector of length(mu) values")
  expect_refused(nb_robust_equation_terms(0.5, y, 4, one(bound = -1)),
                 "'terms$c' must be non-negative")
  expect_refused(nb_robust_equation_terms(0.5, y, 4, one(bound = NaN)),
                 "'terms$c' must not contain missing values")
  expect_refused(nb_robust_equation_terms(0.5, y, 4, one(amat = matrix(0, 4, 1))),
                 "'terms$amat' must be a numeric length(mu) x 4 matrix")
  expect_refused(nb_robust_equation_terms(0.5, y, 4, one(amat = c(1, 0, Inf, 1))),
                 "'terms$amat' must be finite")
  expect_refused(nb_robust_equation_terms(0.5, y, 4, one(avec = c(0, -Inf))),
                 "'terms$avec' must be finite")
  expect_refused(nb_joint_equations(0.5, 1:2, y, 4, 1, 0, g), "'x' must have length 1 or length(y)")
  expect_refused(nb_joint_equations(0.5, 1, y, d$mu, 1:2, 0, g, idx = d$idx),
                 "'fac' must have length 1 or length(mu)")
  expect_refused(nb_joint_equations(0.5, 1, y, d$mu, 1, NA, g, idx = d$idx),
                 "'aux' must not contain missing values")
  expect_refused(nb_correction_terms(g, c(1, NA), 0.5), "'mu' must not contain missing values")
  expect_refused(nb_correction_terms(g, 1, NaN), "'alpha' must not contain missing values")
  expect_refused(nb_correction_terms(g, 1:3, c(0.5, 1)), "'alpha' must have length 1 or length(mu)")
  expect_refused(nb_correction_terms(g, 1:2, 1:3), "'mu' must have length 1 or length(alpha)")
  expect_refused(nb_correction_terms(g, 1, 0.5, nodes = NA), "'nodes' must be TRUE or FALSE")
})

test_that("correction_grid refuses axes and tables the routines would misread", {
  tabs <- iface_tables()
  a <- iface_alpha_nodes
  m <- iface_mu_nodes
  expect_refused(correction_grid(1, m, tabs),
                 "'alpha_nodes' must be a numeric vector of at least 2 nodes")
  expect_refused(correction_grid(a, c(1, NA, 3, 4, 5, 6), tabs), "'mu_nodes' must be finite")
  expect_refused(correction_grid(a, c(1, 2, 3, 4, 5, Inf), tabs), "'mu_nodes' must be finite")
  expect_refused(correction_grid(rev(a), m, tabs), "'alpha_nodes' must be increasing")
  # Unequal spacing makes a grid for the host-side code, which the wrappers
  # of the routines refuse.
  uneven <- correction_grid(c(0.1, 0.6, 1.1, 1.6, 2.2), m, tabs)
  expect_false(uneven$uniform)
  expect_refused(nb_correction_terms(uneven, 1, 1),
                 paste("'grid$agrid' must be equally spaced:",
                       "the routines locate points from the bounds alone"))
  expect_refused(correction_grid(a, m, tabs[-3]),
                 "'tables' must be a list with elements tc, tm11, tm12, tm21, tm22, tv1, tv2")
  expect_refused(correction_grid(a, m, unname(tabs)),
                 "'tables' must be a list with elements tc, tm11, tm12, tm21, tm22, tv1, tv2")
  expect_refused(correction_grid(a, m, replace(tabs, "tm12", list(t(tabs$tm12)))),
                 "'tables$tm12' must be a numeric 5 x 6 matrix")
  expect_refused(correction_grid(a, m, replace(tabs, "tv1", list(tabs$tv1[, -1]))),
                 "'tables$tv1' must be a numeric 5 x 6 matrix")
  expect_refused(correction_grid(a, m, replace(tabs, "tm22", list(tabs$tm22 * NA))),
                 "'tables$tm22' must be finite")
  expect_refused(correction_grid(a, m, replace(tabs, "tc", list(-tabs$tc))),
                 "'tables$tc' must be non-negative")
  # Nodes from seq() carry rounding in their last bits and are accepted.
  expect_s3_class(correction_grid(seq(0.01, 3, length.out = 41), seq(0.1, 50, length.out = 77),
                                  iface_tables(41, 77)), "correction_grid")
})

test_that("a grid edited by hand is refused when its parts disagree", {
  g <- iface_grid()
  edit <- function(f) {
    h <- g
    f(h)
  }
  expect_error(nb_robust_equation(0.5, 1, 4, edit(function(h) { h$ahi <- 3; h })),
               "'grid$ahi' does not match the nodes", fixed = TRUE)
  expect_error(nb_robust_equation(0.5, 1, 4, edit(function(h) { h$nm <- 7L; h })),
               "'grid$nm' does not match the nodes", fixed = TRUE)
  expect_error(nb_robust_equation(0.5, 1, 4, edit(function(h) { h$mgrid[2] <- 3; h })),
               "'grid$mgrid' must be equally spaced", fixed = TRUE)
  expect_error(nb_joint_equations(0.5, 1, 1, 4, 1, 0, edit(function(h) { h$tables$tv2 <- 1; h })),
               "'grid$tables$tv2' must be a numeric 5 x 6 matrix", fixed = TRUE)
  expect_error(nb_correction_terms(edit(function(h) { h$tables$tc[1] <- NaN; h }), 1, 1),
               "'grid$tables$tc' must be finite", fixed = TRUE)
  expect_error(nb_dispersion_robust(1, 4, unclass(g)),
               "'grid' must be a correction grid (see correction_grid())", fixed = TRUE)
})

# ---- edge cases ------------------------------------------------------------

test_that("no observations give the routines' empty results", {
  g <- iface_grid()
  expect_identical(nb_scores(numeric(0), 1, 1),
                   matrix(0, 0, 2, dimnames = list(NULL, c("mean", "dispersion"))))
  expect_identical(nb_robust_equation(0.5, numeric(0), numeric(0), g), structure(0, stat = 0L))
  eq <- nb_joint_equations(0.5, numeric(0), numeric(0), numeric(0), numeric(0), numeric(0), g)
  expect_identical(eq[c("eq1", "eq2", "wt", "stat")],
                   list(eq1 = 0, eq2 = 0, wt = numeric(0), stat = 0L))
  expect_identical(nb_correction_terms(g, numeric(0), numeric(0))$stat, integer(0))
  # A row that no observation uses is still looked up (and still warns).
  r <- iface_collect(nb_robust_equation(0.5, numeric(0), 30, g, idx = integer(0)))
  expect_identical(r$value, structure(0, stat = 4L))
  expect_identical(iface_codes(r$warnings), 404L)
  # Without counts there is nothing to estimate: the solvers refuse it.
  expect_refused(nb_dispersion_ml(numeric(0), 1, rhs = 1), "'y' must hold at least one count")
  expect_refused(nb_dispersion_robust(numeric(0), 1, g), "'y' must hold at least one count")
})

test_that("points outside the grid, infinite ones included, get the continued tables", {
  g <- iface_grid()
  terms <- nb_correction_terms(g, c(Inf, 4, -Inf), c(0.5, Inf, 0.5), nodes = TRUE)
  expect_identical(terms$stat, c(4L, 2L, 3L))
  expect_true(all(is.finite(terms$c)))
  expect_identical(terms$c[1], ftitaab_terms(c(Inf, 0.5), g)$c)
  expect_identical(terms$c[2], ftitaab_terms(c(4, Inf), g)$c)
  expect_identical(terms$mnode1[c(1, 3)], c(16.5, 0.5))
})

test_that("an infinite supplied bound keeps every weight at 1", {
  d <- iface_data()
  unit <- list(c = rep(Inf, 4), amat = matrix(c(1, 0, 0, 1), 4, 4, byrow = TRUE),
               avec = matrix(0, 4, 2))
  f <- nb_robust_equation_terms(0.7, d$y, d$mu, unit, idx = d$idx)
  s2 <- vapply(seq_along(d$y), function(i) sb1(d$y[i], d$mu[d$idx[i]], 0.7)[1, 2], 0)
  expect_identical(as.numeric(f), Reduce(`+`, s2))
})

test_that("a dispersion of 0 is evaluated, not refused", {
  # The routine stores 0 (its score is not a number there); the function
  # returns the limit as alpha -> 0.
  expect_identical(sb1(c(0, 3), 2, 0)[, 2], c(0, 0))
  expect_identical(unname(nb_scores(c(0, 3), 2, 0)[, "dispersion"]), c(2, -1))
  expect_identical(unname(nb_scores(c(0, 3), 2, 0)[, "mean"]), c(-1, 0.5))
})

test_that("the examples run", {
  db <- tools::Rd_db("vestrano")
  expect_true(all(c("nb_scores.Rd", "nb_dispersion.Rd", "correction_grid.Rd",
                    "vestrano_warning.Rd") %in% names(db)))
  for (name in names(db)) {
    file <- tempfile(fileext = ".R")
    tools::Rd2ex(db[[name]], file)
    if (!file.exists(file)) next
    env <- new.env(parent = globalenv())
    escaped <- character()
    out <- capture.output(res <- tryCatch(withCallingHandlers(
      source(file, local = env, echo = FALSE),
      warning = function(w) {
        escaped <<- c(escaped, conditionMessage(w))
        invokeRestart("muffleWarning")
      },
      message = function(m) invokeRestart("muffleMessage")), error = function(e) e))
    expect_false(inherits(res, "error"), info = name)
    expect_identical(escaped, character(), info = name)
    unlink(file)
  }
})

# ---- what a new user trips over ---------------------------------------------

test_that("an empty y and a one-column data frame are refused with a message naming them", {
  g <- iface_grid()
  df <- data.frame(Days = c(2, 11, 14), mu = c(3, 9, 12))
  hint <- "must be a numeric vector, not a data frame: take the column with $ or [[ ]]"
  cases <- list(
    list(quote(nb_dispersion_ml(numeric(0), 1)), "'y' must hold at least one count"),
    list(quote(nb_dispersion_robust(numeric(0), 1, g)), "'y' must hold at least one count"),
    list(quote(nb_dispersion_ml(df["Days"], 5)), paste("'y'", hint)),
    list(quote(nb_scores(df["Days"], 5, 0.5)), paste("'y'", hint)),
    list(quote(nb_dispersion_ml(df$Days, df["mu"])), paste("'mu'", hint)),
    list(quote(nb_robust_equation(0.5, df$Days, 5, g, w = df["mu"])), paste("'w'", hint)))
  for (case in cases) expect_refused(eval(case[[1]]), case[[2]])
  # The column itself is taken.
  quine <- data.frame(Days = c(0, 2, 11, 14, 40, 1, 5, 22), mu = 10)
  expect_identical(nb_dispersion_ml(quine$Days, quine$mu)$status, "converged")
  expect_identical(nb_dispersion_ml(quine$Days, quine$mu)$alpha,
                   nb_dispersion_ml(quine[["Days"]], quine[["mu"]])$alpha)
})

test_that("counts that are not whole numbers raise one classed warning per call", {
  d <- iface_data()
  g <- iface_grid()
  y <- replace(d$y, c(3, 8), d$y[c(3, 8)] + 0.5)
  terms <- nb_correction_terms(g, d$mu, 0.5)
  calls <- list(
    quote(nb_scores(y, 4, 0.5)),
    quote(nb_dispersion_ml(y, d$mu, d$idx)),
    quote(nb_dispersion_robust(y, d$mu, g, d$idx)),
    quote(nb_robust_equation(0.5, y, d$mu, g, idx = d$idx)),
    quote(nb_robust_equation_terms(0.5, y, d$mu, terms, idx = d$idx)),
    quote(nb_joint_equations(0.5, 1, y, d$mu, 1, 0, g, idx = d$idx)))
  for (cl in calls) {
    got <- iface_collect(eval(cl))
    classes <- vapply(got$warnings, function(w) class(w)[1], "")
    expect_identical(classes, "vestrano_noninteger_counts", info = deparse(cl))
    expect_identical(got$warnings[[1]]$count, 2L)
    expect_match(conditionMessage(got$warnings[[1]]), "^2 counts are not whole numbers")
    # Whole counts: no warning at all.
    expect_silent(eval(do.call(substitute, list(cl, list(y = quote(d$y))))))
  }
  # Why: the dispersion score jumps at each integer (trunc(y - 1) terms).
  sc <- suppressWarnings(nb_scores(c(2.99, 3), 5, 0.5))[, "dispersion"]
  expect_gt(sc[2] - sc[1], 0.9)
})

test_that("at alpha = 0 the dispersion score is its limit ((y - mu)^2 - y) / 2", {
  y <- c(0, 1, 3, 7, 20)
  mu <- c(2, 2, 5, 5, 9)
  limit <- ((y - mu)^2 - y) / 2
  expect_identical(unname(nb_scores(y, mu, 0)[, "dispersion"]), limit)
  # The limit of the scores at small alpha (their distance from it falls
  # with alpha), and the derivative of the log-likelihood there.
  for (a in c(1e-4, 1e-5, 1e-6)) {
    expect_lt(max(abs(nb_scores(y, mu, a)[, "dispersion"] - limit)), 2000 * a)
  }
  ll <- function(a) dnbinom(y, size = 1 / a, mu = mu, log = TRUE)
  expect_equal(limit, (ll(2e-6) - ll(1e-6)) / 1e-6, tolerance = 1e-4)
  # Zero and positive dispersions in one call.
  alpha <- c(0, 0.5, 0, 0.5, 0)
  mixed <- nb_scores(y, mu, alpha)
  expect_identical(unname(mixed[alpha == 0, "dispersion"]), limit[alpha == 0])
  expect_identical(unname(mixed[alpha > 0, ]), unname(nb_scores(y[alpha > 0], mu[alpha > 0], 0.5)))
  # The routine keeps its own value.
  expect_identical(sb1(y, 5, 0)[, 2], rep(0, 5))
})

test_that("theta = 1/alpha is printed beside alpha, and theta or size is refused by name", {
  d <- iface_data()
  g <- iface_grid()
  fit <- nb_dispersion_ml(d$y, d$mu, d$idx)
  expect_identical(fit$theta, 1 / fit$alpha)
  out <- capture.output(print(fit))
  expect_match(out[1], "variance mu \\+ alpha mu\\^2, theta = 1/alpha")
  expect_match(out[2], sprintf("alpha: %s +theta: %s", format(fit$alpha, digits = 4),
                               format(1 / fit$alpha, digits = 4)))
  cases <- list(
    list(quote(nb_scores(d$y, 4, theta = 2)), "theta"),
    list(quote(nb_scores(d$y, 4, size = 2)), "size"),
    list(quote(nb_dispersion_ml(d$y, 4, theta = 2)), "theta"),
    list(quote(nb_dispersion_robust(d$y, 4, g, size = 2)), "size"),
    list(quote(nb_robust_equation(0.5, d$y, 4, g, theta = 2)), "theta"),
    list(quote(nb_robust_equation_terms(0.5, d$y, 4, list(), theta = 2)), "theta"),
    list(quote(nb_joint_equations(0.5, 1, d$y, 4, 1, 0, g, size = 2)), "size"),
    list(quote(nb_correction_terms(g, 4, 0.5, theta = 2)), "theta"))
  for (case in cases) {
    expect_refused(eval(case[[1]]),
                   sprintf("'%s' is not an argument: give the dispersion as alpha = 1/%s",
                                            case[[2]], case[[2]]))
  }
  expect_refused(nb_scores(d$y, 4, 0.5, mean = 2), "'mean' is not an argument")
})

test_that("the defaults converge to 1/theta.ml at every count scale and layout", {
  set.seed(21)
  cases <- data.frame(n = c(2000, 2000, 2000, 500, 50), mean = c(5, 50, 1000, 1e5, 1e6),
                      size = c(2, 0.7, 5, 2, 1.5))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    # One mean per observation (the regression layout), spread around cs$mean.
    mu <- cs$mean * exp(rnorm(cs$n, 0, 0.3))
    y <- rnbinom(cs$n, mu = mu, size = cs$size)
    fit <- nb_dispersion_ml(y, mu)
    expect_identical(fit$status, "converged", info = cs$mean)
    theta <- MASS::theta.ml(y, mu, limit = 100, eps = 1e-12)
    expect_equal(fit$alpha, 1 / as.numeric(theta), tolerance = 1e-8, info = cs$mean)
    expect_lt(abs(eqalfaml(fit$alpha, y, mu, seq_along(y))), fit$tol)
  }
})

test_that("the robust defaults converge, and their scan never leaves the range given", {
  d <- iface_data()
  g <- iface_grid()
  set.seed(4)
  # Data far more dispersed than the grid: no root, and with 50 scan points
  # the routine's last one, formed by repeated addition, lies past ahi.
  y <- rnbinom(60, mu = d$mu[d$idx], size = 0.1)
  expect_gt(Reduce(`+`, rep((2.1 - 0.1) / 49, 49), 0.1), 2.1)
  direct <- printed_pairs(robust_rgfleq3(y = y, mu = d$mu, idx = d$idx, grid = g, w = 1, nscan = 50,
                                         iwarn = 1L))
  expect_true(402L %in% direct$code[direct$label == "FTITAAB "])
  for (tol in list(NULL, 1e-8)) {
    got <- iface_collect(nb_dispersion_robust(y, d$mu, g, d$idx, nscan = 50, tol = tol))
    expect_identical(got$value$status, "no_root")
    expect_identical(iface_codes(got$warnings), 499L)
  }
  # Where there is a root, the defaults converge on it.
  fit <- nb_dispersion_robust(d$y, d$mu, g, d$idx)
  expect_identical(fit$status, "converged")
  expect_lte(fit$alpha, g$ahi)
})
