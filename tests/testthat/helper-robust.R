# Wrappers of the robust dispersion routines (eqalpha, meqalpha, rgfleq3), the
# maximum-likelihood solver and the joint equations (eq1eq2), with grid and
# table fixtures and base-R references for their sums and for the solver's
# procedure.

# Dyadic grid: node spacings 1/4 (dispersion) and 2 (mean). Affine tables with
# short binary coefficients, looked up at points with short binary coordinates,
# are then interpolated without any rounding, so their terms are known exactly.
robust_dyadic_grid <- function() tab_grid(0.25, 1.5, 6, 1, 11, 6)

# The seven tables over a grid, each given as a constant or as a vectorised
# function of (alpha, mu) evaluated at the nodes (rows: dispersion nodes,
# columns: mean nodes). The defaults make every robustness weight 1: identity
# matrix, zero centring and a bound above every score norm.
robust_tables <- function(grid, tc = 1e300, tm11 = 1, tm12 = 0, tm21 = 0, tm22 = 1, tv1 = 0,
                          tv2 = 0) {
  make <- function(v) {
    if (is.function(v)) {
      outer(grid$agrid, grid$mgrid, v)
    } else {
      matrix(as.double(v), grid$na, grid$nm)
    }
  }
  given <- list(tc = tc, tm11 = tm11, tm12 = tm12, tm21 = tm21, tm22 = tm22, tv1 = tv1, tv2 = tv2)
  lapply(given, make)
}

# Smooth tables over a general grid under which some weights fall below 1 and
# others stay at 1 for counts of moderate size.
robust_smooth_tables <- function(grid) {
  robust_tables(grid,
                tc = function(a, m) 1.1 + 0.3 * a + 0.02 * m,
                tm11 = function(a, m) 0.9 * sqrt(m) + 0.1 * a,
                tm12 = function(a, m) -0.05 * a + 0.01 * m,
                tm21 = function(a, m) 0.03 * m - 0.02 * a,
                tm22 = function(a, m) 1.4 - 0.2 * a + 0.01 * sqrt(m),
                tv1 = function(a, m) 0.02 * a - 0.01 * log(m),
                tv2 = function(a, m) -0.15 * a + 0.01 * m)
}

# Affine tables with short binary coefficients (exact on robust_dyadic_grid()), as
# functions so that the references can evaluate them at any point.
robust_dyadic_affine <- list(
  tc = function(a, m) 0.375 + 0.125 * a + 0.03125 * m,
  tm11 = function(a, m) 0.5 + 0.125 * m,
  tm12 = function(a, m) 0.25 * a - 0.03125 * m,
  tm21 = function(a, m) -0.125 + 0.0625 * m,
  tm22 = function(a, m) 1.25 - 0.25 * a,
  tv1 = function(a, m) 0.0625 * a - 0.03125 * m,
  tv2 = function(a, m) -0.25 * a + 0.015625 * m
)

robust_dyadic_tables <- function(grid = robust_dyadic_grid()) {
  do.call(robust_tables, c(list(grid), robust_dyadic_affine))
}

# The exact correction terms of the affine tables at (mu, alpha): the tables
# are continued as constants beyond the grid, so the point is clamped into it.
# Returned as the seven row vectors in table order.
robust_affine_terms <- function(fns, grid, mu, alpha) {
  a <- min(max(alpha, grid$alo), grid$ahi)
  m <- pmin(pmax(mu, grid$mlo), grid$mhi)
  lapply(fns, function(f) f(a, m) + 0 * m)
}

# Row terms in the order of the supplied vectors: rc, rm11, rm12, rm21, rm22,
# rv1, rv2, and the matrix of one row in storage order (1,1), (2,1), (1,2), (2,2).
robust_row_amat <- function(rows, r) c(rows[[2]][r], rows[[4]][r], rows[[3]][r], rows[[5]][r])

# ---------------------------------------------------------------- wrappers

# The terms that the table-set lookup (ftitaab_terms, helper-tables.R) returns
# at (mu(r), alpha), row by row,
# as the seven vectors that meqalpha takes.
robust_lookup_rows <- function(alpha, mu, grid, tables) {
  look <- lapply(mu, function(m) ftitaab_terms(c(m, alpha), grid, tables))
  pick <- function(f) vapply(look, f, 0)
  list(rc = pick(function(l) l$c), rm11 = pick(function(l) l$amat[1]),
       rm12 = pick(function(l) l$amat[3]), rm21 = pick(function(l) l$amat[2]),
       rm22 = pick(function(l) l$amat[4]), rv1 = pick(function(l) l$avec[1]),
       rv2 = pick(function(l) l$avec[2]))
}

robust_eqalpha <- function(alpha, y, mu, idx, grid, tables = grid$tables, w = rep(1, length(y)),
                           iwarn = 0L, n = length(y), nmu = length(mu), f = -1, stat = -7L) {
  run_routine("eqalpha", eqalpha_args(alpha, y, mu, idx, grid, tables, w, iwarn, n, nmu, f,
                                      stat))[c("f", "stat")]
}

# Arguments 7 to 14 are placeholders: `filler` gives what they hold.
robust_meqalpha <- function(alpha, y, mu, idx, rows, w = rep(1, length(y)), n = length(y),
                            nmu = length(mu), f = -1,
                            filler = list(alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0,
                                          na = 0L, mgrid = 0, nm = 0L)) {
  run_routine("meqalpha", meqalpha_args(alpha, y, mu, idx, rows, w, n, nmu, f, filler))$f
}

# The controls default to those that the R functions took before their
# defaults became relative: the grid's range, 100 points, 1e-8, 100 updates.
robust_rgfleq3 <- function(rhs = 0, afirst = grid$alo, alast = grid$ahi, nscan = 100L,
                           tol = 1e-8, maxit = 100L, y, mu, idx, grid,
                           tables = grid$tables, w = rep(1, length(y)), iwarn = 0L,
                           n = length(y), nmu = length(mu)) {
  run_routine("rgfleq3", rgfleq3_args(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, grid,
                                      tables, w, iwarn, n, nmu))[c("alpha", "iter")]
}

robust_rgfleqml <- function(rhs = 0, afirst = 0.001, alast = 10, nscan = 100L, tol = 1e-8,
                            maxit = 100L, y, mu, idx, n = length(y), nmu = length(mu)) {
  run_routine("rgfleqml", rgfleqml_args(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n,
                                        nmu))[c("alpha", "iter")]
}

# The outputs 26 to 32 start as `fill` and the two sums as `eq`, so that
# untouched outputs can be recognised.
joint_eq1eq2 <- function(alpha, x, y, mu, fac, aux, idx, grid, tables = grid$tables,
                         w = rep(1, length(y)), iwarn = 0L, n = length(y), nmu = length(mu),
                         fill = -123.25, eq = -99, stat = -7L) {
  r <- run_routine("eq1eq2", eq1eq2_args(alpha, x, y, mu, fac, aux, idx, grid, tables, w, iwarn,
                                         n, nmu, fill, eq, stat))
  r[c("wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt", "eq1", "eq2", "stat")]
}

# ---------------------------------------------------------------- messages

# Evaluates expr and returns its value with the lines it printed.
robust_output <- function(expr) {
  value <- NULL
  out <- utils::capture.output(value <- expr)
  list(value = value, out = out)
}

# The lines that messnb prints for each code, in order.
robust_warning_lines <- function(codes, label) {
  as.vector(rbind(paste0(label, ": warning no"), paste("[1]", codes)))
}

# The call must end with the input-error text for `label` and print nothing first.
robust_expect_input_error <- function(expr, label) {
  err <- NULL
  out <- utils::capture.output(err <- tryCatch({
    expr
    NULL
  }, error = function(e) e))
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), paste0("Input parameter error(s) in ", label))
  expect_identical(out, character(0))
}

# A routine that looks rows up ends with its input error on a grid of one node
# on either axis (its tables cut to match) and on each of the grid changes
# `bad`. `run(grid = , tables = )` makes the call.
robust_expect_bad_grids <- function(run, grid, tables, label, bad) {
  robust_expect_input_error(
    run(grid = modifyList(grid, list(na = 1L, agrid = grid$agrid[1])),
        tables = lapply(tables, function(t) t[1, , drop = FALSE])), label)
  robust_expect_input_error(
    run(grid = modifyList(grid, list(nm = 1L, mgrid = grid$mgrid[1])),
        tables = lapply(tables, function(t) t[, 1, drop = FALSE])), label)
  for (change in bad) robust_expect_input_error(run(grid = modifyList(grid, change)), label)
}

# ---------------------------------------------------------------- references

# The Huber-type weight of the score pair s = (s1, s2) under a bound, a matrix
# in storage order and a centring vector: min(1, c/|amat (s - avec)|), with a
# ratio that is not a number giving 1.
robust_ref_weight <- function(s, c, amat, avec) {
  d1 <- s[1] - avec[1]
  d2 <- s[2] - avec[2]
  z1 <- amat[1] * d1 + amat[3] * d2
  z2 <- amat[2] * d1 + amat[4] * d2
  ratio <- c / sqrt(z1 * z1 + z2 * z2)
  if (!is.na(ratio) && ratio < 1) ratio else 1
}

# The robust dispersion function from row terms (the seven vectors of
# meqalpha): sum_i (s2_i - avec2) * (W_i * w_i), in observation order, with the
# score pairs from `scores` (plain_scores: the library's order of operations;
# ref_scores: derivatives of the log density).
robust_ref_f <- function(alpha, y, mu, idx, rows, w = rep(1, length(y)), scores = plain_scores) {
  f <- 0
  for (i in seq_along(y)) {
    r <- idx[i]
    s <- unname(scores(y[i], mu[r], alpha)[1, ])
    avec <- c(rows[[6]][r], rows[[7]][r])
    wt <- robust_ref_weight(s, rows[[1]][r], robust_row_amat(rows, r), avec)
    f <- f + (s[2] - avec[2]) * (wt * w[i])
  }
  f
}

# The bracketing regula falsi of the robust solver over an evaluator F(a) that
# returns list(value = F(a), flagged = TRUE/FALSE, out = lines printed): the
# shared reference of helper-reference.R with the robust rules.
robust_ref_bracket <- function(F, afirst, alast, nscan, tol, maxit) {
  ref_bracket(F, afirst, alast, nscan, tol, maxit, robust = TRUE)
}

# F(a) = eqalpha(a) - rhs, flagged when the status of the last row is non-zero
# (an evaluation without rows is never flagged), with the lines that eqalpha
# prints under `iwarn`: the evaluator that the robust solver uses.
robust_evaluator <- function(rhs, y, mu, idx, grid, tables, w = rep(1, length(y)), iwarn = 0L,
                             n = length(y), nmu = length(mu)) {
  function(a) {
    e <- robust_output(robust_eqalpha(a, y, mu, idx, grid, tables, w, iwarn = iwarn, n = n,
                                      nmu = nmu))
    list(value = e$value$f - rhs, flagged = nmu >= 1 && e$value$stat != 0L, out = e$out)
  }
}

# The lines that the robust solver prints under iwarn = 1 after the
# evaluations' own lines, by outcome.
robust_solver_lines <- function(outcome) {
  switch(outcome,
         "converged" = character(0),
         "iteration limit" = robust_warning_lines(402L, "RGFLEQ3 "),
         "no root" = robust_warning_lines(499L, "RGFLEQ3 "))
}

# The joint equations in R for affine tables on a grid where their lookups are
# exact (robust_dyadic_grid() with short binary points): the terms at a point
# are the tables' functions at the point clamped into the grid, and the node
# terms the same functions at the two mean nodes of the point's cell, (1, 2)
# below the mean range and (nm - 1, nm) above it. Returns the outputs of
# eq1eq2 but stat.
joint_ref <- function(alpha, x, y, mu, fac, aux, idx, grid, fns, w = rep(1, length(y))) {
  h <- (grid$mhi - grid$mlo) / (grid$nm - 1)
  node_of <- function(m) {
    if (m < grid$mlo) return(1L)
    if (m > grid$mhi) return(grid$nm - 1L)
    min(floor((grid$nm - 1) * (m - grid$mlo) / (grid$mhi - grid$mlo)) + 1L, grid$nm - 1L)
  }
  weight_at <- function(yi, m, tm) {
    tt <- robust_affine_terms(fns, grid, tm, alpha)
    s <- plain_scores(yi, m, alpha)[1, ]
    list(s = s, v1 = tt$tv1, weight = robust_ref_weight(s, tt$tc, robust_row_amat(tt, 1),
                                                          c(tt$tv1, tt$tv2)))
  }
  n <- length(y)
  out <- list(wt = double(n), muo = double(n), faco = double(n), auxo = double(n),
              ctr1 = double(n), dctr1 = double(n), dwt = double(n), eq1 = 0, eq2 = 0)
  for (i in seq_len(n)) {
    r <- idx[i]
    m <- mu[r]
    j <- node_of(m)
    m1 <- grid$mgrid[j]
    m2 <- grid$mgrid[j + 1L]
    at <- weight_at(y[i], m, m)
    lo <- weight_at(y[i], m1, m1)
    hi <- weight_at(y[i], m2, m2)
    out$muo[i] <- m
    out$faco[i] <- fac[r]
    out$auxo[i] <- aux[r]
    out$ctr1[i] <- at$v1
    out$dctr1[i] <- (hi$v1 - lo$v1) / h
    out$wt[i] <- at$weight
    out$dwt[i] <- (hi$weight - lo$weight) / h
    t <- (at$weight * w[i]) * (at$s[1] - at$v1)
    out$eq1 <- out$eq1 + (x[i] * t) * fac[r]
    out$eq2 <- out$eq2 + t * fac[r]
  }
  out
}
