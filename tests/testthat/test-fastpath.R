# Every routine obtains the sums S(m) = sum_{j=1..m} j/(alpha j + 1) from one
# running sum up to the largest count and forms the score constants once per
# row. The references below do neither: one loop per count, and
# u = alpha mu + 1, log(u)/alpha^2 and 1/alpha formed again for every
# observation, in the library's order of operations. The two must give the
# same doubles for every input, so every comparison is identical().

# ---- plain references -------------------------------------------------------

fp_tol <- 4.930381e-32
fp_cap <- 2^21  # the running sums are tabulated up to this many terms

# The score pair of one count and of several: plain_pair() and plain_scores()
# of helper-reference.R.
fp_pair <- function(y, mu, alpha, tol = fp_tol) plain_pair(y, mu, alpha, tol)
fp_scores <- function(y, mu, alpha, tol = fp_tol) plain_scores(y, mu, alpha, tol)

# The maximum-likelihood sum, accumulated in observation order.
fp_ml_sum <- function(alpha, y, mu, idx) {
  f <- 0
  for (i in seq_along(y)) f <- f + fp_pair(y[i], mu[idx[i]], alpha)[2]
  f
}

# Huber-type weight of a score pair under terms (c, amat in storage order, avec).
fp_weight <- function(s, t) {
  d1 <- s[1] - t$avec[1]
  d2 <- s[2] - t$avec[2]
  z1 <- t$amat[1] * d1 + t$amat[3] * d2
  z2 <- t$amat[2] * d1 + t$amat[4] * d2
  ratio <- t$c / sqrt(z1 * z1 + z2 * z2)
  list(d1 = d1, d2 = d2, weight = if (isTRUE(ratio < 1)) ratio else 1)
}

# The robust dispersion sum from per-row terms rows[[r]].
fp_robust_sum <- function(alpha, y, mu, idx, rows, w) {
  f <- 0
  for (i in seq_along(y)) {
    r <- idx[i]
    h <- fp_weight(fp_pair(y[i], mu[r], alpha), rows[[r]])
    t <- h$weight * w[i]
    f <- f + h$d2 * t
  }
  f
}

# The joint equations and per-observation outputs from extended row lookups.
fp_joint <- function(alpha, x, y, mu, fac, aux, idx, rows, g, w) {
  n <- length(y)
  h <- (g$mhi - g$mlo) / (g$nm - 1)
  out <- list(wt = double(n), muo = double(n), faco = double(n), auxo = double(n),
              ctr1 = double(n), dctr1 = double(n), dwt = double(n), eq1 = 0, eq2 = 0)
  for (i in seq_len(n)) {
    r <- idx[i]
    t <- rows[[r]]
    out$muo[i] <- mu[r]
    out$faco[i] <- fac[r]
    out$auxo[i] <- aux[r]
    out$ctr1[i] <- t$avec[1]
    out$dctr1[i] <- (t$avec2[1] - t$avec1[1]) / h
    s <- fp_pair(y[i], mu[r], alpha)
    wt <- fp_weight(s, t)$weight
    wlo <- fp_weight(fp_pair(y[i], t$mnode1, alpha),
                     list(c = t$c1, amat = t$amat1, avec = t$avec1))$weight
    whi <- fp_weight(fp_pair(y[i], t$mnode2, alpha),
                     list(c = t$c2, amat = t$amat2, avec = t$avec2))$weight
    out$wt[i] <- wt
    out$dwt[i] <- (whi - wlo) / h
    ti <- (wt * w[i]) * (s[1] - t$avec[1])
    out$eq1 <- out$eq1 + (x[i] * ti) * fac[r]
    out$eq2 <- out$eq2 + ti * fac[r]
  }
  out
}

# Scan and regula falsi of the maximum-likelihood solver over F (ref_bracket,
# helper-reference.R), the iteration limit tested before convergence.
fp_ml_solve <- function(F, afirst, alast, nscan, tol, maxit) {
  ref_bracket(F, afirst, alast, nscan, tol, maxit)[c("alpha", "iter")]
}

# ---- fixtures -----------------------------------------------------------------

# Counts that take every branch of the sums: below 2, not whole, NaN, negative,
# repeated, on the last tabulated running sum (m = 2^21), beyond it (two with
# the same term count), and beyond the int range (closed form).
# The counts near the cap cost R a fraction of a second each per dispersion, so
# they come at alpha = 0.5 only; other dispersions take the rest.
fp_small <- c(0, 1, 1.5, 1.99, 2, 2.9, 3, 7.5, 7.5, 40, 40.25, -3, NaN, 3e9 + 0.5, 2^31 + 1, 1e15)
fp_special <- c(fp_small, fp_cap + 1, fp_cap + 5.5, fp_cap + 100, fp_cap + 100.25)

# Negative binomial counts of rows shared by several observations, with the
# special counts mixed in at random positions.
fp_data <- function(seed, n, nmu, alpha = 0.5, special = fp_special, mu_range = c(0.5, 60)) {
  set.seed(seed)
  mu <- exp(runif(nmu, log(mu_range[1]), log(mu_range[2])))
  idx <- sample(nmu, n, replace = TRUE)
  y <- as.double(rnbinom(n, size = 1 / alpha, mu = mu[idx]))
  half <- sample(n, 15)
  y[half] <- y[half] + 0.5  # counts that are not whole numbers
  at <- sample(n, length(special))
  y[at] <- special
  list(y = y, mu = mu, idx = idx, n = n, nmu = nmu)
}

# A grid with smooth random tables scaled so that some observations are
# down-weighted and others keep weight 1.
fp_grid <- function(seed = 11) {
  set.seed(seed)
  na <- 4L
  nm <- 5L
  tab <- function(lo, hi) matrix(runif(na * nm, lo, hi), na, nm)
  list(alo = 0.2, ahi = 1.4, mlo = 1, mhi = 41, agrid = seq(0.2, 1.4, length.out = na), na = na,
       mgrid = seq(1, 41, length.out = nm), nm = nm,
       tc = tab(1, 3), tm11 = tab(4, 8), tm12 = tab(-0.2, 0.2), tm21 = tab(-0.3, 0.3),
       tm22 = tab(0.5, 1.5), tv1 = tab(-0.05, 0.05), tv2 = tab(-0.3, 0.3))
}

fp_ftitaab <- function(mu, alpha, g) {
  r <- .Fortran("ftitaab", pt = c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na,
                g$mgrid, g$nm, g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2,
                c = 0, amat = double(4), avec = double(2), stat = 0L, PACKAGE = "vestrano")
  r[c("c", "amat", "avec")]
}

fp_ftitaabn <- function(mu, alpha, g) {
  r <- .Fortran("ftitaabn", pt = c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na,
                g$mgrid, g$nm, g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2,
                c = 0, c1 = 0, c2 = 0, amat = double(4), amat1 = double(4), amat2 = double(4),
                avec = double(2), avec1 = double(2), avec2 = double(2), mnode1 = 0, mnode2 = 0,
                stat = 0L, PACKAGE = "vestrano")
  r[c("c", "c1", "c2", "amat", "amat1", "amat2", "avec", "avec1", "avec2", "mnode1", "mnode2")]
}

fp_eqalpha <- function(alpha, d, g, w) {
  .Fortran("eqalpha", as.double(alpha), d$y, d$mu, as.integer(d$idx), as.integer(d$n),
           as.integer(d$nmu), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm,
           g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2, as.double(w), f = 0,
           iwarn = 0L, stat = -1L, NAOK = TRUE, PACKAGE = "vestrano")$f
}

fp_meqalpha <- function(alpha, d, rows, w) {
  pick <- function(f) vapply(rows, f, 0)
  .Fortran("meqalpha", as.double(alpha), d$y, d$mu, as.integer(d$idx), as.integer(d$n),
           as.integer(d$nmu), 0, 0, 0, 0, 0, 0L, 0, 0L,
           pick(function(t) t$c), pick(function(t) t$amat[1]), pick(function(t) t$amat[3]),
           pick(function(t) t$amat[2]), pick(function(t) t$amat[4]),
           pick(function(t) t$avec[1]), pick(function(t) t$avec[2]), as.double(w), f = 0,
           NAOK = TRUE, PACKAGE = "vestrano")$f
}

fp_eq1eq2 <- function(alpha, x, d, fac, aux, g, w) {
  n <- d$n
  r <- .Fortran("eq1eq2", as.double(alpha), as.double(x), d$y, d$mu, as.double(fac),
                as.double(aux), as.integer(d$idx), as.integer(n), as.integer(d$nmu),
                g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm,
                g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2, as.double(w),
                wt = double(n), muo = double(n), faco = double(n), auxo = double(n),
                ctr1 = double(n), dctr1 = double(n), dwt = double(n), eq1 = 0, eq2 = 0,
                iwarn = 0L, stat = -1L, NAOK = TRUE, PACKAGE = "vestrano")
  r[c("wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt", "eq1", "eq2")]
}

fp_rgfleqml <- function(rhs, afirst, alast, nscan, tol, maxit, d) {
  .Fortran("rgfleqml", as.double(rhs), as.double(afirst), as.double(alast),
           as.integer(nscan), as.double(tol), as.integer(maxit), d$y, d$mu,
           as.integer(d$idx), as.integer(d$n), as.integer(d$nmu), alpha = 0, iter = 0L,
           NAOK = TRUE, PACKAGE = "vestrano")[c("alpha", "iter")]
}

# ---- main paths ---------------------------------------------------------------

test_that("sb1 with many counts gives the per-count loop's scores, bit for bit", {
  set.seed(1)
  cases <- list(
    list(mu = 5, alpha = 0.5, y = c(fp_special, rnbinom(60, size = 2, mu = 5), 0:30)),
    list(mu = 0.3, alpha = 2, y = c(0, 1, 2, 2, 3.7, 12, 150.5, NaN, Inf, 3e9 + 0.5)),
    list(mu = 50, alpha = 1e-3, y = c(rnbinom(40, size = 1000, mu = 50), 2.5, 1e15)),
    list(mu = 5, alpha = 7, y = c(0, 1, 5, 5, 5, 19.9, 700, 2^31 + 1)),
    list(mu = 1e4, alpha = 0.05, y = c(rnbinom(30, size = 20, mu = 1e4), 0, 1)),
    list(mu = 5, alpha = 0, y = c(0, 1, 2, 10, 1e10)))
  for (cs in cases) {
    got <- sb1(cs$y, cs$mu, cs$alpha)
    expect_identical(got, fp_scores(cs$y, cs$mu, cs$alpha))
    # A lone count takes its own loop: the same doubles again.
    alone <- t(vapply(cs$y, function(yi) sb1(yi, cs$mu, cs$alpha)[1, ], c(0, 0)))
    expect_identical(alone, got)
  }
})

test_that("sb1's fast path keeps a caller's tolerance", {
  y <- c(0, 1, 2, 3, 8.5, 8.5, fp_cap + 5.5)
  for (tol in c(-1, 0, 1e-3, 0.5)) {
    expect_identical(sb1(y, 3, 0.5, tol = tol), fp_scores(y, 3, 0.5, tol = tol))
  }
})

test_that("eqalfaml equals the sum of per-observation scores, bit for bit", {
  d <- fp_data(2, n = 300, nmu = 25)
  expect_identical(eqalfaml(0.5, d$y, d$mu, d$idx), fp_ml_sum(0.5, d$y, d$mu, d$idx))
  d <- fp_data(2, n = 300, nmu = 25, special = fp_small)
  for (alpha in c(0.13, 2.7)) {
    expect_identical(eqalfaml(alpha, d$y, d$mu, d$idx), fp_ml_sum(alpha, d$y, d$mu, d$idx))
  }
  # Only a few rows of a long mean vector in use, the highest far below its end.
  set.seed(3)
  mu <- runif(1000, 0.5, 40)
  idx <- sample(c(3L, 17L, 400L, 401L, 620L), 80, replace = TRUE)
  y <- as.double(rnbinom(80, size = 2, mu = mu[idx]))
  expect_identical(eqalfaml(0.5, y, mu, idx), fp_ml_sum(0.5, y, mu, idx))
})

test_that("rgfleqml's root is the plain procedure's root over the plain sum", {
  special <- c(0, 1, 1.5, 2.9, 7.5, 7.5, -3, NaN, 3e9 + 0.5, 2^31 + 1, 4000.5)
  d <- fp_data(4, n = 250, nmu = 20, special = special)
  F0 <- function(a) fp_ml_sum(a, d$y, d$mu, d$idx)
  rhs <- F0(0.6)
  cases <- list(
    list(rhs = rhs, afirst = 0.05, alast = 3.05, nscan = 7, tol = 1e-9, maxit = 60),
    list(rhs = rhs, afirst = 3, alast = 0.1, nscan = 5, tol = 1e-12, maxit = 4))
  for (cs in cases) {
    got <- NULL
    out <- capture.output(got <- fp_rgfleqml(cs$rhs, cs$afirst, cs$alast, cs$nscan, cs$tol,
                                             cs$maxit, d))
    want <- fp_ml_solve(function(a) F0(a) - cs$rhs, cs$afirst, cs$alast, cs$nscan, cs$tol,
                        cs$maxit)
    expect_identical(got, want)
    expect_true(got$alpha > 0)
    limit <- identical(got$iter, as.integer(cs$maxit))
    expect_identical(out, if (limit) c("RGFLEQML: warning no", "[1] 402") else character())
  }
})

test_that("eqalpha and meqalpha give the per-observation robust sum, bit for bit", {
  g <- fp_grid()
  set.seed(6)
  w <- runif(300, 0.5, 1.5)
  for (alpha in c(0.5, 1.1)) {
    d <- fp_data(5, n = 300, nmu = 30, mu_range = c(0.5, 50),
                 special = if (alpha == 0.5) fp_special else fp_small)
    rows <- lapply(d$mu, fp_ftitaab, alpha = alpha, g = g)
    want <- fp_robust_sum(alpha, d$y, d$mu, d$idx, rows, w)
    expect_identical(fp_eqalpha(alpha, d, g, w), want)
    expect_identical(fp_meqalpha(alpha, d, rows, w), want)
  }
  # The fixture reaches both sides of the bound.
  wts <- vapply(seq_len(d$n), function(i) {
    fp_weight(fp_pair(d$y[i], d$mu[d$idx[i]], alpha), rows[[d$idx[i]]])$weight
  }, 0)
  expect_true(any(wts < 1) && any(wts == 1))
})

test_that("meqalpha with arbitrary supplied terms matches the plain sum", {
  d <- fp_data(7, n = 200, nmu = 15, special = fp_special[!is.na(fp_special)])
  set.seed(8)
  rows <- lapply(seq_len(d$nmu), function(r) {
    list(c = runif(1, 0.5, 3), amat = c(runif(1, 2, 8), runif(2, -0.5, 0.5), runif(1, 0.3, 2)),
         avec = runif(2, -0.2, 0.2))
  })
  w <- runif(d$n)
  expect_identical(fp_meqalpha(0.5, d, rows, w), fp_robust_sum(0.5, d$y, d$mu, d$idx, rows, w))
})

test_that("eq1eq2 gives the per-observation outputs and sums of three plain score pairs", {
  g <- fp_grid()
  special <- fp_special[!is.na(fp_special)]
  d <- fp_data(9, n = 240, nmu = 24, special = special, mu_range = c(1.5, 45))
  set.seed(10)
  x <- rnorm(d$n)
  w <- runif(d$n, 0.5, 1.5)
  fac <- runif(d$nmu, 0.5, 2)
  aux <- rnorm(d$nmu)
  alpha <- 0.5
  rows <- lapply(d$mu, fp_ftitaabn, alpha = alpha, g = g)
  got <- fp_eq1eq2(alpha, x, d, fac, aux, g, w)
  want <- fp_joint(alpha, x, d$y, d$mu, fac, aux, d$idx, rows, g, w)
  expect_identical(got, want)
  expect_true(any(got$dwt != 0) && any(got$wt < 1))
})

# ---- edge cases -----------------------------------------------------------------

test_that("not-a-number and infinite counts leave the other observations' sums intact", {
  g <- fp_grid()
  set.seed(12)
  d <- list(y = c(3, NaN, 12, Inf, 0, 12, fp_cap + 5.5, -Inf, 2.5), mu = c(4, 9, 30),
            idx = c(2L, 1L, 3L, 3L, 2L, 1L, 3L, 2L, 1L), n = 9L, nmu = 3L)
  w <- rep(1, d$n)
  alpha <- 0.5
  expect_identical(eqalfaml(alpha, d$y, d$mu, d$idx), fp_ml_sum(alpha, d$y, d$mu, d$idx))
  rows <- lapply(d$mu, fp_ftitaab, alpha = alpha, g = g)
  expect_identical(fp_eqalpha(alpha, d, g, w), fp_robust_sum(alpha, d$y, d$mu, d$idx, rows, w))
  nrows <- lapply(d$mu, fp_ftitaabn, alpha = alpha, g = g)
  got <- fp_eq1eq2(alpha, rep(1, d$n), d, rep(1, 3), rep(0, 3), g, w)
  want <- fp_joint(alpha, rep(1, d$n), d$y, d$mu, rep(1, 3), rep(0, 3), d$idx, nrows, g, w)
  expect_identical(got, want)
})

test_that("counts without terms, or only up to the last tabulated sum, need no table beyond it", {
  g <- fp_grid()
  cases <- list(c(0, 1, 1.5, 1.99, -2, NaN, 0, 1),  # every sum empty
                c(fp_cap + 1, 2, fp_cap + 1.75, 0),   # largest term count exactly 2^21
                c(3e9, 2^31 + 1, 1, 0))             # only closed forms
  for (y in cases) {
    d <- list(y = y, mu = c(2, 20), idx = rep_len(c(2L, 1L), length(y)), n = length(y), nmu = 2L)
    expect_identical(sb1(y, 6, 0.5), fp_scores(y, 6, 0.5))
    expect_identical(eqalfaml(0.5, y, d$mu, d$idx), fp_ml_sum(0.5, y, d$mu, d$idx))
    rows <- lapply(d$mu, fp_ftitaab, alpha = 0.5, g = g)
    w <- rep(1, length(y))
    expect_identical(fp_eqalpha(0.5, d, g, w), fp_robust_sum(0.5, y, d$mu, d$idx, rows, w))
  }
})

# ---- one row per observation ------------------------------------------------------

# A regression's layout: n rows, each the row of exactly one observation, in
# order (idx = 1..n) or permuted. Each row is then looked up where its
# observation is summed, and the eq1eq2 node lookups are shared by the rows of
# a cell: the results must still be those of the plain per-count reference.
# Means reach below and above the grid's mean range (collapsed cells), and the
# dispersions of the table lie inside, below and above its range.
fp_regression <- function(seed, n, order = c("identity", "permuted"), special = fp_small) {
  order <- match.arg(order)
  d <- fp_data(seed, n = n, nmu = n, special = special, mu_range = c(0.4, 60))
  d$idx <- if (order == "identity") seq_len(n) else sample(n)
  d
}

fp_layouts <- expand.grid(order = c("identity", "permuted"), alpha = c(0.5, 0.05, 2.3),
                          stringsAsFactors = FALSE)

fp_eqalpha_stat <- function(alpha, d, g, w) {
  .Fortran("eqalpha", as.double(alpha), d$y, d$mu, as.integer(d$idx), as.integer(d$n),
           as.integer(d$nmu), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm,
           g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2, as.double(w), f = 0,
           iwarn = 0L, stat = -1L, NAOK = TRUE, PACKAGE = "vestrano")[c("f", "stat")]
}

fp_stat <- function(mu, alpha, g) {
  .Fortran("ftitaab", pt = c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na,
           g$mgrid, g$nm, g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2,
           c = 0, amat = double(4), avec = double(2), stat = 0L, PACKAGE = "vestrano")$stat
}

test_that("one row per observation: eqalpha and meqalpha give the plain robust sum", {
  g <- fp_grid()
  for (k in seq_len(nrow(fp_layouts))) {
    cs <- fp_layouts[k, ]
    d <- fp_regression(20 + k, n = 150, order = cs$order,
                       special = if (k == 1) fp_special else fp_small)
    set.seed(30 + k)
    w <- runif(d$n, 0.5, 1.5)
    rows <- lapply(d$mu, fp_ftitaab, alpha = cs$alpha, g = g)
    want <- fp_robust_sum(cs$alpha, d$y, d$mu, d$idx, rows, w)
    got <- fp_eqalpha_stat(cs$alpha, d, g, w)
    expect_identical(got$f, want)
    expect_identical(got$stat, fp_stat(d$mu[d$nmu], cs$alpha, g))
    expect_identical(fp_meqalpha(cs$alpha, d, rows, w), want)
  }
  # The fixture reaches rows on both sides of the mean range.
  expect_true(any(d$mu < g$mlo) && any(d$mu > g$mhi))
})

test_that("one row per observation: eqalfaml and rgfleqml give the plain sum and solve", {
  for (order in c("identity", "permuted")) {
    d <- fp_regression(40, n = 200, order = order, special = fp_special)
    for (alpha in c(0.5, 1.7)) {
      expect_identical(eqalfaml(alpha, d$y, d$mu, d$idx), fp_ml_sum(alpha, d$y, d$mu, d$idx))
    }
    d <- fp_regression(41, n = 120, order = order)
    F0 <- function(a) fp_ml_sum(a, d$y, d$mu, d$idx)
    rhs <- F0(0.7)
    got <- fp_rgfleqml(rhs, 0.05, 3.05, 7, 1e-9, 60, d)
    expect_identical(got, fp_ml_solve(function(a) F0(a) - rhs, 0.05, 3.05, 7, 1e-9, 60))
  }
})

test_that("one row per observation: rgfleq3 follows the plain procedure over the plain sum", {
  g <- fp_grid()
  tables <- g[c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")]
  for (order in c("identity", "permuted")) {
    d <- fp_regression(50, n = 80, order = order)
    w <- rep(1, d$n)
    F0 <- function(a) {
      fp_robust_sum(a, d$y, d$mu, d$idx, lapply(d$mu, fp_ftitaab, alpha = a, g = g), w)
    }
    rhs <- F0(0.6)
    # Every evaluation's last row lies inside the grid or outside it, as the
    # reference sees it: the flagged count is part of the procedure.
    f_rhs <- function(a) list(value = F0(a) - rhs, flagged = fp_stat(d$mu[d$nmu], a, g) != 0)
    want <- ref_bracket(f_rhs, 0.05, 2.45, 9, 1e-9, 60, robust = TRUE)
    got <- robust_rgfleq3(rhs, 0.05, 2.45, 9, 1e-9, 60, d$y, d$mu, d$idx, g, tables, w = w)
    expect_identical(got, want[c("alpha", "iter")])
  }
})

test_that("one row per observation: eq1eq2 gives the plain outputs and sums", {
  g <- fp_grid()
  for (k in seq_len(nrow(fp_layouts))) {
    cs <- fp_layouts[k, ]
    d <- fp_regression(60 + k, n = 120, order = cs$order,
                       special = fp_special[!is.na(fp_special)])
    set.seed(70 + k)
    x <- rnorm(d$n)
    w <- runif(d$n, 0.5, 1.5)
    fac <- runif(d$nmu, 0.5, 2)
    aux <- rnorm(d$nmu)
    rows <- lapply(d$mu, fp_ftitaabn, alpha = cs$alpha, g = g)
    got <- fp_eq1eq2(cs$alpha, x, d, fac, aux, g, w)
    want <- fp_joint(cs$alpha, x, d$y, d$mu, fac, aux, d$idx, rows, g, w)
    expect_identical(got, want)
  }
})

test_that("one row per observation: NA and NaN in the tables come out as the lookup gives them", {
  # R's NA is a NaN with its own payload; where an NA meets another NaN, the
  # payload that survives depends on the order of the operands, so the rows
  # are compared with the routine's own single-point lookup, bit for bit.
  g <- fp_grid()
  g$tc[2, 2] <- NA
  g$tv2[3, 4] <- NaN
  g$tm11[2, 2] <- NaN
  g$agrid[4] <- NA
  lookup <- function(mu, alpha) {
    r <- .Fortran("ftitaab", pt = c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na,
                  g$mgrid, g$nm, g$tc, g$tm11, g$tm12, g$tm21, g$tm22, g$tv1, g$tv2,
                  c = 0, amat = double(4), avec = double(2), stat = 0L, NAOK = TRUE,
                  PACKAGE = "vestrano")
    r[c("c", "amat", "avec")]
  }
  for (order in c("identity", "permuted")) for (alpha in c(0.5, 1.3)) {
    d <- fp_regression(80, n = 60, order = order, special = c(0, 3, 12))
    w <- rep(1, d$n)
    rows <- lapply(d$mu, lookup, alpha = alpha)
    got <- fp_eqalpha(alpha, d, g, w)
    expect_identical(got, fp_meqalpha(alpha, d, rows, w))
  }
  # The fixture reaches the NA: some rows' terms are NA, not NaN.
  expect_true(any(vapply(rows, function(t) is.na(t$c) && !is.nan(t$c), NA)))
})
