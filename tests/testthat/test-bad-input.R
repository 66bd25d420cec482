# What each routine does with bad input: counts out of range, values that are
# not numbers or infinite, empty counts, observations without rows, row
# indices outside 1..nmu, grids with too few nodes or unordered bounds, and
# solver settings nscan <= 1 and maxit < 0. Every call goes through .Fortran
# (NAOK = TRUE) or, for the unregistered routines, the dlsym helpers; a
# routine either gives a defined result, prints a warning, or ends the call
# with "Input parameter error(s) in <label>" before it prints anything.

# ------------------------------------------------------------------ fixture

# A 3 x 3 grid (dispersion 0.5 to 1.5, mean 1 to 5), seven tables with a small
# bound so that some weights are below 1, and five observations on three rows.
# Nodes are equally spaced between the bounds, or between 0.5 and 1.5 (1 and
# 5) when a bound is not finite.
bi_nodes <- function(lo, hi, n, lo0, hi0) {
  if (!is.finite(lo) || !is.finite(hi)) return(seq(lo0, hi0, length.out = max(n, 0L)))
  seq(lo, hi, length.out = max(n, 0L))
}

bi_grid <- function(na = 3L, nm = 3L, alo = 0.5, ahi = 1.5, mlo = 1, mhi = 5,
                    agrid = bi_nodes(alo, ahi, na, 0.5, 1.5),
                    mgrid = bi_nodes(mlo, mhi, nm, 1, 5)) {
  tab_grid(alo, ahi, na, mlo, mhi, nm, agrid, mgrid)
}

bi_tables <- function(g) {
  na <- length(g$agrid)
  nm <- length(g$mgrid)
  tab <- function(f) matrix(as.double(outer(g$agrid, g$mgrid, f)), na, nm)
  list(tc = tab(function(a, m) 0.4 + 0.1 * a), tm11 = tab(function(a, m) 1 + 0.1 * a),
       tm12 = tab(function(a, m) 0.05 * m), tm21 = tab(function(a, m) 0 * a - 0.02),
       tm22 = tab(function(a, m) 1 + 0.01 * m), tv1 = tab(function(a, m) 0.1 * a),
       tv2 = tab(function(a, m) -0.05 * m))
}

bi_obs <- function(y = c(0, 1, 3, 7, 12), mu = c(2, 4, 1.5), idx = c(1L, 2L, 3L, 1L, 2L),
                   w = rep(1, length(y)), x = seq_along(y)) {
  list(y = as.double(y), mu = as.double(mu), idx = as.integer(idx), w = as.double(w),
       x = as.double(x), fac = as.double(c(1, 0.5, 2, 3, 4)[seq_along(mu)]),
       aux = as.double(10 * seq_along(mu)))
}

# The row terms that ftitaab gives at each row's point, as meqalpha takes them.
bi_row_terms <- function(o, alpha, g = bi_grid()) {
  t <- bi_tables(g)
  terms <- vapply(o$mu, function(m) {
    r <- bi_run("ftitaab", bi_ftitaab_args(c(m, alpha), g, t))$value
    c(r$c, r$amat[c(1, 3, 2, 4)], r$avec)
  }, double(7))
  setNames(lapply(1:7, function(k) terms[k, ]), c("rc", "rm11", "rm12", "rm21", "rm22",
                                                    "rv1", "rv2"))
}

# Argument lists of the routines (helper-routines.R) on the fixture, outputs
# preset to values the routines would not write.
bi_sb1_args <- function(y, mu = 2, alpha = 0.5, n = length(y), tol = 4.930381e-32) {
  ld <- max(length(y), 1L)
  sb1_args(y, mu, alpha, tol, n = n, ldsc = ld, sc = matrix(-7, ld, 2))
}

bi_ftitp1_args <- function(pt, tab, cell, agrid, mgrid, nm = length(mgrid)) {
  ftitp1_args(pt, tab, cell, agrid, mgrid, nm = nm, val = -7)
}

bi_ftitaab_args <- function(pt, g = bi_grid(), t = bi_tables(g)) {
  ftitaab_args(pt, g, t, fill = -7, stat = -9L)
}

bi_ftitaabn_args <- function(pt, g = bi_grid(), t = bi_tables(g)) {
  ftitaabn_args(pt, g, t, fill = -7, stat = -9L)
}

bi_eqalpha_args <- function(alpha = 1, o = bi_obs(), g = bi_grid(), t = bi_tables(g),
                            n = length(o$y), nmu = length(o$mu), iwarn = 1L) {
  eqalpha_args(alpha, o$y, o$mu, o$idx, g, t, o$w, iwarn, n, nmu, f = -7, stat = -9L)
}

bi_meqalpha_args <- function(alpha = 1, o = bi_obs(), terms = bi_row_terms(o, alpha),
                             n = length(o$y), nmu = length(o$mu),
                             unread = grid_block(bi_grid(), bi_tables(bi_grid()))[1:8]) {
  meqalpha_args(alpha, o$y, o$mu, o$idx, terms, o$w, n, nmu, f = -7, filler = unread)
}

bi_rgfleqml_args <- function(rhs = 0, afirst = 0.1, alast = 3, nscan = 10L, tol = 1e-10,
                             maxit = 50L, o = bi_obs(), n = length(o$y), nmu = length(o$mu)) {
  rgfleqml_args(rhs, afirst, alast, nscan, tol, maxit, o$y, o$mu, o$idx, n, nmu, alpha = -7,
                iter = -9L)
}

bi_rgfleq3_args <- function(rhs = 0, afirst = 0.6, alast = 1.4, nscan = 5L, tol = 1e-10,
                            maxit = 50L, o = bi_obs(), g = bi_grid(), t = bi_tables(g),
                            n = length(o$y), nmu = length(o$mu), iwarn = 1L) {
  rgfleq3_args(rhs, afirst, alast, nscan, tol, maxit, o$y, o$mu, o$idx, g, t, o$w, iwarn, n,
               nmu, alpha = -7, iter = -9L)
}

bi_eq1eq2_args <- function(alpha = 1, o = bi_obs(), g = bi_grid(), t = bi_tables(g),
                           n = length(o$y), nmu = length(o$mu), iwarn = 1L) {
  eq1eq2_args(alpha, o$x, o$y, o$mu, o$fac, o$aux, o$idx, g, t, o$w, iwarn, n, nmu, fill = -7,
              eq = -7, stat = -9L, len = length(o$y))
}

bi_args <- list(eqalpha = bi_eqalpha_args, meqalpha = bi_meqalpha_args,
                rgfleq3 = bi_rgfleq3_args, eq1eq2 = bi_eq1eq2_args)
bi_labels <- c(ftitaab = "FTITAAB ", ftitaabn = "FTITAABN", eqalpha = "EQALPHA ",
               meqalpha = "MEQALPHA", rgfleq3 = "RGFLEQ3 ", eq1eq2 = "EQ1EQ2  ")

# Calls a routine; returns its arguments after the call (or NULL), the error
# message (or NULL) and the printed lines.
bi_run <- function(name, args) {
  err <- NULL
  value <- NULL
  printed <- utils::capture.output(
    value <- tryCatch(run_routine(name, args),
                      error = function(e) {
                        err <<- conditionMessage(e)
                        NULL
                      }))
  list(value = value, error = err, printed = printed)
}

# The warnings a call printed, as "LABEL    code" strings.
bi_warnings <- function(run) {
  p <- run$printed
  if (length(p) == 0) return(character(0))
  at <- seq(1, length(p), by = 2)
  paste(substr(p[at], 1, 8), sub("^\\[1\\] ", "", p[at + 1]))
}

bi_expect_rejected <- function(run, label) {
  expect_null(run$value)
  expect_identical(run$error, paste0("Input parameter error(s) in ", label))
  expect_identical(nchar(run$error), 36L)
  expect_identical(run$printed, character(0))
}

# Every routine that looks rows up ends with its input error on the grid g.
bi_expect_grid_rejected <- function(g) {
  t <- bi_tables(g)
  bi_expect_rejected(bi_run("ftitaab", bi_ftitaab_args(c(2, 1), g, t)), "FTITAAB ")
  bi_expect_rejected(bi_run("ftitaabn", bi_ftitaabn_args(c(2, 1), g, t)), "FTITAABN")
  bi_expect_rejected(bi_run("eqalpha", bi_eqalpha_args(g = g, t = t)), "EQALPHA ")
  bi_expect_rejected(bi_run("rgfleq3", bi_rgfleq3_args(g = g, t = t)), "RGFLEQ3 ")
  bi_expect_rejected(bi_run("eq1eq2", bi_eq1eq2_args(g = g, t = t)), "EQ1EQ2  ")
}

bi_expect_accepted <- function(run) {
  expect_null(run$error)
  expect_false(is.null(run$value))
  invisible(run$value)
}

# ------------------------------------------------------------------ main paths

test_that("the fixture is accepted everywhere and prints nothing", {
  o <- bi_obs()
  runs <- list(
    bi_run("sb1", bi_sb1_args(o$y)),
    bi_run("ftitaab", bi_ftitaab_args(c(2, 1))),
    bi_run("ftitaabn", bi_ftitaabn_args(c(2, 1))),
    bi_run("eqalpha", bi_eqalpha_args()),
    bi_run("meqalpha", bi_meqalpha_args()),
    bi_run("rgfleqml", bi_rgfleqml_args()),
    bi_run("rgfleq3", bi_rgfleq3_args(rhs = bi_run("eqalpha", bi_eqalpha_args())$value$f)),
    bi_run("eq1eq2", bi_eq1eq2_args()))
  for (r in runs) {
    bi_expect_accepted(r)
    expect_identical(r$printed, character(0))
  }
  # meqalpha with the terms ftitaab gives equals eqalpha: the two fixtures
  # describe the same problem.
  expect_identical(runs[[5]]$value$f, runs[[4]]$value$f)
  expect_gte(runs[[7]]$value$iter, 0L)
})

# ----------------------------------------------------- errors: rows and indices

test_that("a row index outside 1..nmu ends the call before anything is printed", {
  # The first row lies above the grid: any evaluation would print 404.
  for (bad in c(0L, -1L, 4L, .Machine$integer.max, NA_integer_)) {
    for (at in c(1L, 5L)) {
      idx <- c(1L, 2L, 3L, 1L, 2L)
      idx[at] <- bad
      o <- bi_obs(mu = c(9, 4, 1.5), idx = idx)
      for (name in names(bi_args)) {
        args <- if (name == "meqalpha") {
          bi_meqalpha_args(o = o, terms = bi_row_terms(bi_obs(mu = c(9, 4, 1.5)), 1))
        } else {
          bi_args[[name]](o = o)
        }
        bi_expect_rejected(bi_run(name, args), bi_labels[[name]])
      }
    }
  }
})

test_that("observations without rows (n >= 1, nmu <= 0) end the call", {
  for (nmu in c(0L, -2L, NA_integer_)) {
    o <- bi_obs()
    bi_expect_rejected(bi_run("eqalpha", bi_eqalpha_args(o = o, nmu = nmu)), "EQALPHA ")
    bi_expect_rejected(bi_run("meqalpha", bi_meqalpha_args(o = o, nmu = nmu)), "MEQALPHA")
    bi_expect_rejected(bi_run("rgfleq3", bi_rgfleq3_args(o = o, nmu = nmu)), "RGFLEQ3 ")
    bi_expect_rejected(bi_run("eq1eq2", bi_eq1eq2_args(o = o, nmu = nmu)), "EQ1EQ2  ")
  }
})

test_that("eqalfaml and rgfleqml do not read nmu", {
  o <- bi_obs()
  f <- eqalfaml(0.7, o$y, o$mu, o$idx)
  ref <- bi_run("rgfleqml", bi_rgfleqml_args(o = o))$value[c("alpha", "iter")]
  for (nmu in c(0L, -5L, 1L, NA_integer_)) {
    expect_identical(eqalfaml(0.7, o$y, o$mu, o$idx, nmu = nmu), f)
    r <- bi_run("rgfleqml", bi_rgfleqml_args(o = o, nmu = nmu))
    expect_identical(r$value[c("alpha", "iter")], ref)
  }
})

# ------------------------------------------------------------- errors: grids

test_that("a grid with fewer than two nodes on an axis ends every lookup", {
  grids <- list(bi_grid(na = 1L), bi_grid(nm = 1L), bi_grid(na = 0L), bi_grid(nm = -1L),
                bi_grid(na = 1L, nm = 1L))
  for (g in grids) bi_expect_grid_rejected(g)
})

test_that("bounds that are not ordered end every lookup, not-a-number bounds included", {
  grids <- list(bi_grid(ahi = 0.5), bi_grid(alo = 2), bi_grid(alo = NaN),
                bi_grid(ahi = NA_real_), bi_grid(mhi = 1), bi_grid(mlo = 6),
                bi_grid(mhi = NaN), bi_grid(alo = Inf, ahi = Inf))
  for (g in grids) bi_expect_grid_rejected(g)
})

test_that("without rows, eqalpha, rgfleq3 and eq1eq2 never look at the grid", {
  g <- bi_grid(na = 1L, ahi = NaN)
  t <- bi_tables(g)
  for (nmu in c(0L, -1L)) {
    for (n in c(0L, -3L)) {
      r <- bi_expect_accepted(bi_run("eqalpha", bi_eqalpha_args(g = g, t = t, n = n, nmu = nmu)))
      expect_identical(r[c("f", "stat")], list(f = 0, stat = -9L))
      run <- bi_run("eq1eq2", bi_eq1eq2_args(g = g, t = t, n = n, nmu = nmu))
      r <- bi_expect_accepted(run)
      expect_identical(r[c("eq1", "eq2", "stat")], list(eq1 = 0, eq2 = 0, stat = -9L))
      expect_identical(run$printed, character(0))
      # F = -rhs at every point: no sign change, or two zero ends.
      for (rhs in c(0, 1)) {
        run <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, g = g, t = t, n = n, nmu = nmu))
        r <- bi_expect_accepted(run)
        expect_identical(r[c("alpha", "iter")], list(alpha = -999, iter = -1L))
        expect_identical(bi_warnings(run), "RGFLEQ3  499")
      }
    }
  }
})

test_that("meqalpha reads nothing of the eight arguments that stand for a grid", {
  o <- bi_obs()
  f <- bi_run("meqalpha", bi_meqalpha_args(o = o))$value$f
  junk <- list(list(alo = NaN, ahi = -1, mlo = NA_real_, mhi = -Inf, agrid = double(0),
                    na = -4L, mgrid = double(0), nm = 0L),
               list(alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0, na = 0L, mgrid = 0, nm = 0L))
  for (u in junk) {
    r <- bi_run("meqalpha", bi_meqalpha_args(o = o, unread = u))
    expect_identical(bi_expect_accepted(r)$f, f)
    expect_identical(r$printed, character(0))
  }
})

test_that("ftitp1 checks nothing: a one-node table, and any nm", {
  tab <- matrix(c(1, 2, 4, 8, 16, 32), 2, 3)
  one <- bi_run("ftitp1", bi_ftitp1_args(c(7, 9), matrix(5), c(1, 1, 1, 1), 0.5, 2))
  expect_identical(bi_expect_accepted(one)$val, 5)
  v <- vapply(c(3L, 0L, -8L, NA_integer_), function(nm) {
    bi_run("ftitp1", bi_ftitp1_args(c(2, 0.75), tab, c(1, 2, 1, 2), c(0.5, 1), c(1, 3, 5),
                                    nm = nm))$value$val
  }, 0)
  expect_identical(v, rep(v[1], 4))
  expect_identical(v[1], (1 * 0.25 * 1 + 2 * 0.25 * 1 + 4 * 0.25 * 1 + 8 * 0.25 * 1) / (0.5 * 2))
})

# --------------------------------------------------- edge cases: counts

test_that("negative, fractional and huge counts get the scores of their formulas", {
  y <- c(-3, -0.5, 0.5, 1.5, 1.999, 2.9, 40.5)
  sc <- bi_run("sb1", bi_sb1_args(y, mu = 2.5, alpha = 0.4))$value$sc
  expect_identical(sc, plain_scores(y, 2.5, 0.4))
  # From 2^31 + 1 on, the sum of trunc(y - 1) terms comes from digamma.
  huge <- c(2^31 + 1, 2^31 + 1.5, 1e15, 1e300)
  sc <- bi_run("sb1", bi_sb1_args(huge, mu = 2.5, alpha = 0.4))$value$sc
  a <- 0.4
  m <- trunc(huge - 1)
  S <- m / a - (digamma(m + 1 + 1 / a) - digamma(1 + 1 / a)) / a^2
  u <- a * 2.5 + 1
  expect_identical(sc[, 1], huge / 2.5 - (a * huge + 1) / u)
  expect_identical(sc[, 2], (S + log(u) * (1 / (a * a))) - ((huge + 1 / a) * 2.5) / u)
  expect_true(all(is.finite(sc)))
})

test_that("the equations take such counts as they are, one term per observation", {
  y <- c(-3, 0.5, 2.9, 2^31 + 1, 1e300)
  o <- bi_obs(y = y, mu = c(2, 4, 1.5), idx = c(1L, 2L, 3L, 1L, 2L))
  one <- function(i) bi_obs(y = y[i], mu = o$mu, idx = o$idx[i], w = o$w[i], x = o$x[i])
  ml <- vapply(seq_along(y), function(i) eqalfaml(0.7, y[i], o$mu, o$idx[i]), 0)
  expect_identical(eqalfaml(0.7, y, o$mu, o$idx), Reduce(`+`, ml))
  f <- function(r) bi_expect_accepted(r)$f
  fi <- vapply(seq_along(y), function(i) f(bi_run("eqalpha", bi_eqalpha_args(o = one(i)))), 0)
  expect_identical(f(bi_run("eqalpha", bi_eqalpha_args(o = o))), Reduce(`+`, fi))
  expect_identical(f(bi_run("meqalpha", bi_meqalpha_args(o = o))), Reduce(`+`, fi))
  j <- bi_expect_accepted(bi_run("eq1eq2", bi_eq1eq2_args(o = o)))
  e2 <- vapply(seq_along(y), function(i) bi_run("eq1eq2", bi_eq1eq2_args(o = one(i)))$value$eq2, 0)
  expect_identical(j$eq2, Reduce(`+`, e2))
  expect_true(all(is.finite(c(j$wt, j$dwt, j$eq1, j$eq2))))
  # The solvers find roots with such counts (the dispersion scores of the
  # largest counts are of the order of the count: a relative tolerance).
  o <- bi_obs(y = c(-3, 0.5, 2.9, 2^31 + 1, 40), mu = o$mu, idx = o$idx)
  rhs <- eqalfaml(0.7, o$y, o$mu, o$idx)
  tol <- 1e-6 * abs(rhs)
  r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = rhs, afirst = 0.05, tol = tol, o = o))
  bi_expect_accepted(r)
  expect_identical(r$printed, character(0))
  expect_gte(r$value$iter, 0L)
  expect_lt(abs(eqalfaml(r$value$alpha, o$y, o$mu, o$idx) - rhs), tol)
  rhs <- f(bi_run("eqalpha", bi_eqalpha_args(alpha = 1.3, o = o)))
  r <- bi_expect_accepted(bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, o = o)))
  expect_gte(r$iter, 0L)
  expect_lt(abs(f(bi_run("eqalpha", bi_eqalpha_args(alpha = r$alpha, o = o))) - rhs), 1e-10)
})

test_that("the distribution wrappers give R's values, warnings and NA for bad arguments", {
  # R's dnbinom warns about a non-integer x and gives 0.
  expect_warning(d <- ddnbinom(2.5, 2, 0.5), "non-integer x")
  expect_identical(d, 0)
  cases <- list(c(-1, 2, 0.5), c(2^31 + 1, 2, 1e-9), c(NaN, 2, 0.5), c(Inf, 2, 0.5),
                c(3, -1, 0.5), c(3, 2, 1.5), c(3, 2, NaN))
  for (a in cases) {
    expect_identical(ddnbinom(a[1], a[2], a[3]), suppressWarnings(dnbinom(a[1], a[2], a[3])))
  }
  # A quantile that is not a number, infinite or beyond the int range is NA.
  bad <- list(c(1.5, 2, 0.5), c(-0.1, 2, 0.5), c(NaN, 2, 0.5), c(1, 2, 0.5),
              c(0.5, -1, 0.5), c(0.5, 2, 2), c(0.99, 1, 1e-12))
  for (a in bad) expect_identical(dqnbinom(a[1], a[2], a[3]), NA_integer_)
  expect_identical(dqnbinom(0.5, 2, 0.5), as.integer(qnbinom(0.5, 2, 0.5)))
})

# ---------------------------------------------- edge cases: not-a-number, infinite

test_that("sb1 never stores a not-a-number dispersion score", {
  cases <- list(
    list(y = NaN, mu = 2, alpha = 0.5, sc = c(NaN, 0)),
    list(y = NA_real_, mu = 2, alpha = 0.5, sc = c(NA_real_, 0)),
    list(y = Inf, mu = 2, alpha = 0.5, sc = c(NaN, 0)),
    list(y = -Inf, mu = 2, alpha = 0.5, sc = c(NaN, Inf)),
    list(y = 3, mu = NaN, alpha = 0.5, sc = c(NaN, 0)),
    list(y = 3, mu = Inf, alpha = 0.5, sc = c(0, 0)),
    list(y = 3, mu = 2, alpha = NaN, sc = c(NaN, 0)),
    list(y = 3, mu = 2, alpha = Inf, sc = c(NaN, 0)),
    list(y = 3, mu = 2, alpha = -Inf, sc = c(NaN, 0)),
    list(y = 3, mu = 2, alpha = 0, sc = c(0.5, 0)))
  for (k in cases) {
    sc <- bi_run("sb1", bi_sb1_args(k$y, k$mu, k$alpha))$value$sc
    expect_identical(as.vector(sc), k$sc)
  }
  # Many counts at once, with a tolerance that is not a number: every
  # dispersion score fails the test |s2| > tol and is 0.
  y <- c(0, 2, NaN, 5, Inf, 1e300)
  sc <- bi_run("sb1", bi_sb1_args(y, tol = NaN))$value$sc
  expect_identical(sc[, 2], rep(0, 6))
})

test_that("eqalfaml: a not-a-number or infinite count adds 0, a count of -Inf adds Inf", {
  f <- eqalfaml(0.5, c(3, 1), c(2, 4), c(1L, 2L))
  expect_identical(eqalfaml(0.5, c(3, NaN, 1, Inf), c(2, 4), c(1L, 1L, 2L, 2L)), f)
  expect_identical(eqalfaml(0.5, c(3, -Inf), c(2, 4), c(1L, 2L)), Inf)
  expect_identical(eqalfaml(NaN, c(3, 1), c(2, 4), c(1L, 2L)), 0)
})

test_that("a coordinate that is not a number is located below its range", {
  g <- bi_grid()
  t <- bi_tables(g)
  terms <- function(pt) {
    r <- bi_run("ftitaab", bi_ftitaab_args(pt, g, t))$value
    r[c("c", "amat", "avec", "stat")]
  }
  expect_identical(terms(c(NaN, 1.2)), terms(c(0, 1.2)))
  expect_identical(terms(c(NaN, 1.2))$stat, 3L)
  expect_identical(terms(c(2.5, NaN)), terms(c(2.5, 0)))
  expect_identical(terms(c(2.5, NaN))$stat, 1L)
  expect_identical(terms(c(NaN, NaN)), terms(c(0, 0)))
  expect_identical(terms(c(-Inf, 1.2)), terms(c(0, 1.2)))
  expect_identical(terms(c(Inf, 1.2))$stat, 4L)
  expect_identical(terms(c(2.5, Inf))$stat, 2L)
  n <- bi_run("ftitaabn", bi_ftitaabn_args(c(NaN, 1.2), g, t))$value
  expect_identical(c(n$mnode1, n$mnode2, n$stat), c(1, 3, 3))
  # Infinite bounds are ordered, and accepted; such a grid holds every point.
  inf <- bi_grid(alo = -Inf, ahi = Inf, mlo = -Inf, mhi = Inf)
  r <- bi_expect_accepted(bi_run("ftitaab", bi_ftitaab_args(c(2, 1), inf, t)))
  expect_identical(r$stat, 0L)
  # ftitp1 is given its cell: a point that is not a number gives not a number.
  val <- bi_run("ftitp1", bi_ftitp1_args(c(NaN, 1), t$tc, c(1, 2, 1, 2), g$agrid, g$mgrid))
  expect_identical(val$value$val, NaN)
  # A table entry that is not a number spoils the values of its cells only.
  t$tc[1, 1] <- NaN
  expect_identical(terms(c(2, 0.7))$c, NaN)
  expect_true(is.finite(terms(c(4, 1.2))$c))
  tp <- function(pt, cell) {
    bi_run("ftitp1", bi_ftitp1_args(pt, t$tc, cell, g$agrid, g$mgrid))$value$val
  }
  expect_identical(tp(c(2, 0.7), c(1, 2, 1, 2)), NaN)
  expect_true(is.finite(tp(c(4, 1.2), c(2, 3, 2, 3))))
})

test_that("the equations locate not-a-number points below the grid and warn", {
  o <- bi_obs()
  r <- bi_run("eqalpha", bi_eqalpha_args(alpha = NaN))
  expect_identical(bi_expect_accepted(r)$stat, 1L)
  expect_identical(bi_warnings(r), "FTITAAB  401")
  r <- bi_run("eq1eq2", bi_eq1eq2_args(alpha = NaN))
  expect_identical(bi_expect_accepted(r)$stat, 1L)
  expect_identical(bi_warnings(r), "FTITAABN 401")
  nan_row <- bi_obs(mu = c(NaN, 4, 1.5))
  r <- bi_run("eqalpha", bi_eqalpha_args(o = nan_row))
  expect_identical(bi_expect_accepted(r)$stat, 0L)
  expect_identical(bi_warnings(r), "FTITAAB  403")
  expect_identical(bi_warnings(bi_run("eqalpha", bi_eqalpha_args(o = nan_row, iwarn = 0L))),
                   character(0))
  # A weight that is not a number makes the sums not a number; the
  # robustness weights stay numbers no larger than 1.
  nan_w <- bi_obs(w = c(1, NaN, 1, 1, 1))
  expect_identical(bi_run("eqalpha", bi_eqalpha_args(o = nan_w))$value$f, NaN)
  expect_identical(bi_run("meqalpha", bi_meqalpha_args(o = nan_w))$value$f, NaN)
  j <- bi_run("eq1eq2", bi_eq1eq2_args(o = nan_w))$value
  expect_identical(c(j$eq1, j$eq2), c(NaN, NaN))
  expect_false(anyNA(j$wt))
  expect_true(all(j$wt <= 1))
  # Counts that are not numbers or infinite: the weights are still numbers.
  odd <- bi_obs(y = c(NaN, Inf, -Inf, 3, NA_real_))
  j <- bi_run("eq1eq2", bi_eq1eq2_args(o = odd))$value
  expect_false(anyNA(j$wt))
  expect_true(all(j$wt <= 1))
})

test_that("meqalpha: a bound that is not a number gives weight 1, as an infinite one", {
  o <- bi_obs()
  terms <- bi_row_terms(o, 1)
  nan_c <- modifyList(terms, list(rc = rep(NaN, 3)))
  inf_c <- modifyList(terms, list(rc = rep(Inf, 3)))
  f_nan <- bi_run("meqalpha", bi_meqalpha_args(o = o, terms = nan_c))$value$f
  expect_identical(f_nan, bi_run("meqalpha", bi_meqalpha_args(o = o, terms = inf_c))$value$f)
  expect_true(is.finite(f_nan))
})

test_that("the solvers run their procedure on scan settings that are not numbers", {
  # A right-hand side that is not a number: no product is <= 0.
  r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = NaN))
  expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
  expect_identical(bi_warnings(r), "RGFLEQML 499")
  r <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = NaN, iwarn = 0L))
  expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
  expect_identical(r$printed, character(0))
  # At a dispersion that is not a number every score is stored as 0, so the
  # maximum-likelihood sum there is 0 and F = -rhs. afirst = NaN: all scan
  # points are NaN, F is constant, no sign change.
  r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = 0.2, afirst = NaN))
  expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
  # alast = NaN: the scan points after afirst are NaN; with rhs = 0 the first
  # interval already has F = 0 at its end, and the interpolated point, NaN,
  # has F = 0 < tol: a "root" that is not a number, with no message.
  r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = 0, alast = NaN))
  expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = NaN, iter = 0L))
  expect_identical(r$printed, character(0))
  # With rhs != 0 the NaN point never meets the tolerance: the limit ends it.
  r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = 0.2, alast = NaN, maxit = 9L))
  expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = NaN, iter = 9L))
  expect_identical(bi_warnings(r), "RGFLEQML 402")
  # The robust solver's lookups place a NaN dispersion below the grid: those
  # evaluations are flagged and warn, and the solver gives up.
  for (a in list(list(afirst = NaN), list(alast = NaN), list(alast = NaN, rhs = 0.2))) {
    r <- bi_run("rgfleq3", do.call(bi_rgfleq3_args, a))
    expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
    w <- bi_warnings(r)
    expect_identical(w[length(w)], "RGFLEQ3  499")
    expect_true(all(w[-length(w)] == "FTITAAB  401"))
  }
  # A tolerance that is not a number is never met: the iteration limit ends.
  r <- bi_run("rgfleqml", bi_rgfleqml_args(tol = NaN, maxit = 7L))
  expect_identical(bi_expect_accepted(r)$iter, 7L)
  expect_identical(bi_warnings(r), "RGFLEQML 402")
  rhs <- bi_run("eqalpha", bi_eqalpha_args(alpha = 0.9))$value$f
  r <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, tol = NaN, maxit = 7L))
  expect_identical(bi_expect_accepted(r)$iter, 7L)
  expect_identical(bi_warnings(r), "RGFLEQ3  402")
})

# ------------------------------------------------------ edge cases: n <= 0

test_that("no observations (n <= 0): empty sums, untouched outputs, rows still looked up", {
  for (n in c(0L, -1L, NA_integer_)) {
    expect_identical(bi_run("sb1", bi_sb1_args(c(1, 2), n = n))$value$sc, matrix(-7, 2, 2))
    expect_identical(eqalfaml(0.5, c(1, 2), 2, c(1L, 1L), n = n), 0)
    # A row above the grid: the lookups are made and the warning raised.
    o <- bi_obs(mu = c(9, 4, 1.5))
    r <- bi_run("eqalpha", bi_eqalpha_args(o = o, n = n))
    expect_identical(bi_expect_accepted(r)[c("f", "stat")], list(f = 0, stat = 0L))
    expect_identical(bi_warnings(r), "FTITAAB  404")
    r <- bi_run("meqalpha", bi_meqalpha_args(o = o, n = n))
    expect_identical(bi_expect_accepted(r)$f, 0)
    r <- bi_run("eq1eq2", bi_eq1eq2_args(o = o, n = n))
    v <- bi_expect_accepted(r)
    expect_identical(v[c("eq1", "eq2", "stat")], list(eq1 = 0, eq2 = 0, stat = 0L))
    for (out in c("wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt")) {
      expect_identical(v[[out]], rep(-7, 5))
    }
    expect_identical(bi_warnings(r), "FTITAABN 404")
    # The solvers see F = -rhs everywhere; the robust one still looks the
    # rows up at every evaluation (row 1 warns each time).
    for (rhs in c(0, 2)) {
      r <- bi_run("rgfleqml", bi_rgfleqml_args(rhs = rhs, n = n))
      expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
      expect_identical(bi_warnings(r), "RGFLEQML 499")
      r <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, o = o, n = n))
      expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
      evaluations <- if (rhs == 0) 2L else 5L
      expect_identical(bi_warnings(r), c(rep("FTITAAB  404", evaluations), "RGFLEQ3  499"))
    }
  }
})

# ------------------------------------------------- edge cases: solver settings

test_that("nscan <= 1: one evaluation at afirst, then failure", {
  for (nscan in c(1L, 0L, -3L, NA_integer_)) {
    r <- bi_run("rgfleqml", bi_rgfleqml_args(nscan = nscan))
    expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
    expect_identical(bi_warnings(r), "RGFLEQML 499")
    # afirst outside the grid: the one evaluation warns (iwarn = 2: the solver
    # itself stays silent).
    r <- bi_run("rgfleq3", bi_rgfleq3_args(nscan = nscan, afirst = 0.1, iwarn = 2L))
    expect_identical(bi_expect_accepted(r)[c("alpha", "iter")], list(alpha = -999, iter = -1L))
    expect_identical(bi_warnings(r), "FTITAAB  401")
    r <- bi_run("rgfleq3", bi_rgfleq3_args(nscan = nscan, iwarn = 1L))
    expect_identical(bi_warnings(r), "RGFLEQ3  499")
  }
})

test_that("maxit < 0 stops at the first interpolated point, as maxit = 0 does", {
  ml0 <- bi_run("rgfleqml", bi_rgfleqml_args(maxit = 0L))
  expect_identical(bi_warnings(ml0), "RGFLEQML 402")
  expect_identical(ml0$value$iter, 0L)
  rhs <- bi_run("eqalpha", bi_eqalpha_args(alpha = 0.9))$value$f
  r30 <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, maxit = 0L))
  expect_identical(bi_warnings(r30), "RGFLEQ3  402")
  for (maxit in c(-1L, -50L, NA_integer_)) {
    r <- bi_run("rgfleqml", bi_rgfleqml_args(maxit = maxit))
    expect_identical(r$value[c("alpha", "iter")], ml0$value[c("alpha", "iter")])
    expect_identical(r$printed, ml0$printed)
    r <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, maxit = maxit))
    expect_identical(r$value[c("alpha", "iter")], r30$value[c("alpha", "iter")])
    expect_identical(r$printed, r30$printed)
  }
  # ... unless that point already meets the tolerance (robust solver only).
  r <- bi_run("rgfleq3", bi_rgfleq3_args(rhs = rhs, maxit = -4L, tol = 1))
  expect_identical(bi_expect_accepted(r)$iter, 0L)
  expect_identical(r$printed, character(0))
})

# --------------------------------------------------------- edge cases: messnb

test_that("messnb: every flag but 1 is a warning, any code is printed as it is", {
  for (iflag in c(0L, 2L, -1L, NA_integer_)) {
    for (code in c(499L, 0L, -5L, NA_integer_)) {
      out <- utils::capture.output(
        .Fortran("messnb", code = code, label = charToRaw("RGFLEQ3 "), iflag = iflag,
                 NAOK = TRUE, PACKAGE = "vestrano"))
      expect_identical(out[1], "RGFLEQ3 : warning no")
      expect_identical(out[2], paste("[1]", if (is.na(code)) "NA" else code))
    }
  }
  run <- bi_run("messnb", list(code = NA_integer_, label = charToRaw("AB  cd 9"),
                               iflag = 1L))
  expect_identical(run$printed, character(0))
  expect_identical(substr(run$error, 1, 28), "Input parameter error(s) in ")
})
