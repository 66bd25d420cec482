# Grids, tables and R-level calls of the three table lookups (ftitp1, ftitaab,
# ftitaabn), and a way to see from outside which cell a lookup used.
#
# A grid is a list with the bounds alo, ahi, mlo, mhi, the counts na, nm and
# the node values agrid, mgrid, as the routines take them. A table is an
# na x nm matrix (rows dispersion, columns mean); a table set is a list of
# seven tables in the order tc, tm11, tm12, tm21, tm22, tv1, tv2.

tab_names <- c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")

# Dyadic grid: every node, spacing and product of small dyadic numbers below
# is exact in double precision. Dispersion 0.5, 1, ..., 2.5; mean 1, 3, ..., 9.
tab_dyadic_grid <- function() tab_grid(0.5, 2.5, 5, 1, 9, 5)

# A table from f(alpha, mu) evaluated on the nodes.
tab_table <- function(grid, f) outer(grid$agrid, grid$mgrid, f)

# Seven tables of random values.
tab_random <- function(grid, seed) {
  set.seed(seed)
  n <- grid$na * grid$nm
  tabs <- lapply(seq_along(tab_names), function(k) matrix(runif(n, -k, k), grid$na, grid$nm))
  names(tabs) <- tab_names
  tabs
}

# Seven constant tables.
tab_constant <- function(grid, values) {
  tabs <- lapply(values, function(v) matrix(as.double(v), grid$na, grid$nm))
  names(tabs) <- tab_names
  tabs
}

# Seven affine tables T_k(alpha, mu) = p0[k] + pa[k] alpha + pm[k] mu with
# dyadic coefficients; tab_affine_value gives the plane itself.
tab_affine_coef <- list(p0 = c(3, -1, 0.5, 2, 4, -0.25, 1.5),
                        pa = c(2, 0.5, -1, 0.25, 1, 3, -0.5),
                        pm = c(-0.25, 0.125, 1, -0.5, 0.75, 0.25, -2))

tab_affine_value <- function(k, alpha, mu) {
  with(tab_affine_coef, p0[k] + pa[k] * alpha + pm[k] * mu)
}

tab_affine <- function(grid) {
  tabs <- lapply(seq_along(tab_names), function(k) {
    tab_table(grid, function(a, m) tab_affine_value(k, a, m))
  })
  names(tabs) <- tab_names
  tabs
}

# The four-product sum of the bilinear rule in a cell c(ia1, ia2, im1, im2),
# added in the order T11, T21, T12, T22: the value of a zero-area cell.
tab_bilinear_sum <- function(tab, cell, grid, pt) {
  a1 <- grid$agrid[cell[1]]; a2 <- grid$agrid[cell[2]]
  m1 <- grid$mgrid[cell[3]]; m2 <- grid$mgrid[cell[4]]
  mu <- pt[1]; alpha <- pt[2]
  tab[cell[1], cell[3]] * (a2 - alpha) * (m2 - mu) +
    tab[cell[2], cell[3]] * (alpha - a1) * (m2 - mu) +
    tab[cell[1], cell[4]] * (a2 - alpha) * (mu - m1) +
    tab[cell[2], cell[4]] * (alpha - a1) * (mu - m1)
}

# Single-table lookup in a given cell c(ia1, ia2, im1, im2).
ftitp1_value <- function(pt, tab, cell, grid, nm = grid$nm) {
  run_routine("ftitp1", ftitp1_args(pt, tab, cell, grid$agrid, grid$mgrid, na = grid$na,
                                    nm = nm))$val
}

# The seven single-table values in a cell, in table order.
ftitp1_set <- function(pt, tables, cell, grid) {
  vapply(tables, function(t) ftitp1_value(pt, t, cell, grid), 0)
}

# Table-set lookup: list(c, amat, avec, stat). stat starts from a value that
# no status has, so that a status left unwritten shows.
ftitaab_terms <- function(pt, grid, tables = grid$tables) {
  run_routine("ftitaab", ftitaab_args(pt, grid, tables))[c("c", "amat", "avec", "stat")]
}

# Extended lookup: the point terms c, amat, avec, the lower node terms c1,
# amat1, avec1, the upper node terms c2, amat2, avec2, mnode1, mnode2, stat.
ftitaabn_terms <- function(pt, grid, tables = grid$tables) {
  run_routine("ftitaabn", ftitaabn_args(pt, grid, tables))[
    c("c", "c1", "c2", "amat", "amat1", "amat2", "avec", "avec1", "avec2", "mnode1", "mnode2",
      "stat")]
}

# Correction terms back in table order: c, amat(1,1), amat(1,2), amat(2,1),
# amat(2,2), avec(1), avec(2); amat is stored column by column.
tab_in_table_order <- function(c, amat, avec) {
  unname(c(c, amat[1], amat[3], amat[2], amat[4], avec[1], avec[2]))
}

# The point terms (which = ""), lower node terms ("1") or upper node terms
# ("2") of an ftitaabn result, in table order.
tab_node_terms <- function(res, which = "") {
  tab_in_table_order(res[[paste0("c", which)]], res[[paste0("amat", which)]],
                     res[[paste0("avec", which)]])
}

# Candidate cells of one axis with n nodes: collapsed on the first node, each
# inside cell, collapsed on the last node.
tab_axis_cells <- function(n) {
  rbind(c(1L, 1L), cbind(seq_len(n - 1L), seq_len(n - 1L) + 1L), c(n, n))
}

# The cell and status that ftitaab's location gives for pt on grid, seen from
# outside. The bounds and counts of grid are kept; the node values are
# replaced by irregular ones and the tables by random ones, so that the
# candidate cells all interpolate to clearly different values. Returns
# list(cell = c(ia1, ia2, im1, im2), stat), with cell NULL when no candidate,
# or more than one, reproduces the seven values.
tab_observe_cell <- function(pt, grid, seed = 11) {
  set.seed(seed)
  probe <- grid
  probe$agrid <- seq_len(grid$na) + runif(grid$na, -0.3, 0.3)
  probe$mgrid <- 10 * seq_len(grid$nm) + runif(grid$nm, -3, 3)
  tabs <- tab_random(probe, seed)
  res <- ftitaab_terms(pt, probe, tabs)
  got <- tab_in_table_order(res$c, res$amat, res$avec)
  ca <- tab_axis_cells(grid$na)
  cm <- tab_axis_cells(grid$nm)
  hits <- list()
  for (i in seq_len(nrow(ca))) {
    for (j in seq_len(nrow(cm))) {
      cell <- c(ca[i, ], cm[j, ])
      val <- unname(ftitp1_set(pt, tabs, cell, probe))
      if (isTRUE(all.equal(val, got, tolerance = 1e-13))) hits[[length(hits) + 1L]] <- cell
    }
  }
  list(cell = if (length(hits) == 1L) hits[[1L]] else NULL, stat = res$stat)
}

# Runs expr, which must end with the input-error exit of `label`, and checks
# the whole message and that nothing was printed before it.
tab_expect_input_error <- function(expr, label) {
  err <- NULL
  out <- capture.output(err <- tryCatch(expr, error = function(e) e))
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), paste0("Input parameter error(s) in ", label))
  expect_identical(out, character(0))
}

# Changes that make a grid unusable for every lookup: fewer than two nodes on
# an axis, bounds out of order, or bounds that are not numbers.
tab_bad_grid_changes <- list(
  list(na = 1L), list(nm = 1L), list(na = 0L), list(nm = -2L),
  list(alo = 2.5), list(alo = 3), list(mhi = 1), list(mlo = 10),
  list(alo = NaN), list(ahi = NaN), list(mlo = NaN), list(mhi = NaN)
)

# Grids of the location cases: dyadic (exact spacings), decimal (bounds and
# spacings not representable, so that rounding near a cell boundary shows)
# and a single cell.
tab_case_grids <- list(
  dyadic = tab_dyadic_grid(),
  decimal = tab_grid(1.3, 2.0, 6, 0.3, 1.0, 9),
  single = tab_grid(0, 1, 2, 0, 1, 2)
)

# Points and the cell c(ia1, ia2, im1, im2) and status that location gives.
# Hex literals are the doubles next to a bound or a node.
tab_location_cases <- local({
  rows <- list(
    # grid, what, mu, alpha, ia1, ia2, im1, im2, stat
    list("dyadic", "inside", 4.2, 1.3, 2, 3, 2, 3, 0),
    list("dyadic", "on an interior node", 5, 1.5, 3, 4, 3, 4, 0),
    list("dyadic", "on other interior nodes", 7, 2, 4, 5, 4, 5, 0),
    list("dyadic", "on both lower bounds", 1, 0.5, 1, 2, 1, 2, 0),
    list("dyadic", "on the mean lower bound", 1, 1.3, 2, 3, 1, 2, 0),
    list("dyadic", "on the dispersion lower bound", 4.2, 0.5, 1, 2, 2, 3, 0),
    list("dyadic", "on both upper bounds", 9, 2.5, 4, 5, 4, 5, 0),
    list("dyadic", "on the mean upper bound", 9, 1.3, 2, 3, 4, 5, 0),
    list("dyadic", "on the dispersion upper bound", 4.2, 2.5, 4, 5, 2, 3, 0),
    list("dyadic", "mean just below node 4 (q just under 3)", 0x1.bffffffffffffp+2, 1.3,
         2, 3, 3, 4, 0),
    list("dyadic", "dispersion just below node 4 (q just under 3)", 4.2, 0x1.fffffffffffffp+0,
         3, 4, 2, 3, 0),
    list("dyadic", "dispersion below", 4.2, 0.25, 1, 1, 2, 3, 1),
    list("dyadic", "dispersion just below", 4.2, 0x1.fffffffffffffp-2, 1, 1, 2, 3, 1),
    list("dyadic", "dispersion above", 4.2, 3, 5, 5, 2, 3, 2),
    list("dyadic", "dispersion just above", 4.2, 0x1.4000000000001p+1, 5, 5, 2, 3, 2),
    list("dyadic", "mean below", 0, 1.3, 2, 3, 1, 1, 3),
    list("dyadic", "mean above", 10, 1.3, 2, 3, 5, 5, 4),
    list("dyadic", "mean just above", 0x1.2000000000001p+3, 1.3, 2, 3, 5, 5, 4),
    list("dyadic", "both below", 0, 0.25, 1, 1, 1, 1, 3),
    list("dyadic", "mean above, dispersion below", 10, 0.25, 1, 1, 5, 5, 4),
    list("dyadic", "mean below, dispersion above", 0, 3, 5, 5, 1, 1, 3),
    list("dyadic", "both above", 10, 3, 5, 5, 5, 5, 4),
    list("dyadic", "dispersion not a number", 4.2, NaN, 1, 1, 2, 3, 1),
    list("dyadic", "mean not a number", NaN, 1.3, 2, 3, 1, 1, 3),
    list("dyadic", "mean NA", NA_real_, 1.3, 2, 3, 1, 1, 3),
    list("dyadic", "both not a number", NaN, NaN, 1, 1, 1, 1, 3),
    list("dyadic", "mean not a number, dispersion above", NaN, 3, 5, 5, 1, 1, 3),
    list("dyadic", "mean above, dispersion not a number", 10, NaN, 1, 1, 5, 5, 4),
    list("dyadic", "dispersion infinite", 4.2, Inf, 5, 5, 2, 3, 2),
    list("dyadic", "mean minus infinity", -Inf, 1.3, 2, 3, 1, 1, 3),
    list("dyadic", "mean infinite, dispersion minus infinity", Inf, -Inf, 1, 1, 5, 5, 4),
    list("decimal", "dispersion 1.72: (n-1)(v-lo)/(hi-lo) rounds to just under 3", 0.5, 1.72,
         3, 4, 3, 4, 0),
    list("decimal", "mean just below the upper bound, rounded onto it", 0x1.fffffffffffffp-1,
         1.5, 2, 3, 8, 9, 0),
    list("decimal", "on both upper bounds", 1, 2, 5, 6, 8, 9, 0),
    list("single", "inside the only cell", 0.5, 0.5, 1, 2, 1, 2, 0),
    list("single", "on both upper bounds", 1, 1, 1, 2, 1, 2, 0),
    list("single", "mean above", 2, 0.5, 1, 2, 2, 2, 4),
    list("single", "dispersion below", 0.5, -1, 1, 1, 1, 2, 1)
  )
  df <- do.call(rbind, lapply(rows, function(r) {
    data.frame(grid = r[[1]], what = r[[2]], mu = r[[3]], alpha = r[[4]],
               ia1 = as.integer(r[[5]]), ia2 = as.integer(r[[6]]), im1 = as.integer(r[[7]]),
               im2 = as.integer(r[[8]]), stat = as.integer(r[[9]]))
  }))
  df
})

tab_case_cell <- function(case) c(case$ia1, case$ia2, case$im1, case$im2)
