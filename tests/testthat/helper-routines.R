# The argument list of every registered routine, written once: each *_args()
# returns the routine's arguments in order, every one named and converted to
# the type the routine takes, with the outputs preset (to values the routine
# would not write, where a test needs to see what it leaves alone).
# run_routine() calls a routine with such a list. The wrappers of the other
# helper files and the bad-input fixture are built on these.

# A grid with equally spaced nodes between its bounds unless other node values
# are given (location reads only the bounds and counts, interpolation only the
# nodes): the one grid builder of the tests.
tab_grid <- function(alo, ahi, na, mlo, mhi, nm,
                     agrid = seq(alo, ahi, length.out = na),
                     mgrid = seq(mlo, mhi, length.out = nm)) {
  list(alo = as.double(alo), ahi = as.double(ahi), mlo = as.double(mlo), mhi = as.double(mhi),
       agrid = as.double(agrid), na = as.integer(na), mgrid = as.double(mgrid),
       nm = as.integer(nm))
}

# The block of grid and table arguments that five routines take: the grid's
# bounds, nodes and counts, then the seven tables in their fixed order. A
# correction_grid() object serves as both, its tables as the default.
grid_block <- function(grid, tables = grid$tables) {
  c(list(alo = as.double(grid$alo), ahi = as.double(grid$ahi), mlo = as.double(grid$mlo),
         mhi = as.double(grid$mhi), agrid = as.double(grid$agrid), na = as.integer(grid$na),
         mgrid = as.double(grid$mgrid), nm = as.integer(grid$nm)),
    tables[tab_names])
}

# A weight vector given once for all observations or once per observation.
per_obs <- function(w, y) as.double(if (length(w) == 1L) rep(w, length(y)) else w)

run_routine <- function(name, args) {
  do.call(.Fortran, c(list(name), args, list(NAOK = TRUE, PACKAGE = "vestrano")))
}

sb1_args <- function(y, mu, alpha, tol = score_tol, n = length(y), ldsc = max(n, 1L),
                     sc = matrix(0, max(ldsc, 1L), 2)) {
  list(y = as.double(y), n = as.integer(n), mu = as.double(mu), alpha = as.double(alpha),
       sc = sc, ldsc = as.integer(ldsc), tol = as.double(tol))
}

ftitp1_args <- function(pt, tab, cell, agrid, mgrid, na = length(agrid), nm = length(mgrid),
                        val = 0) {
  list(pt = as.double(pt), tab = as.double(tab), ia1 = as.integer(cell[1]),
       ia2 = as.integer(cell[2]), im1 = as.integer(cell[3]), im2 = as.integer(cell[4]),
       agrid = as.double(agrid), na = as.integer(na), mgrid = as.double(mgrid),
       nm = as.integer(nm), val = as.double(val))
}

ftitaab_args <- function(pt, grid, tables = grid$tables, fill = NA_real_, stat = -99L) {
  c(list(pt = as.double(pt)), grid_block(grid, tables),
    list(c = fill, amat = rep(fill, 4), avec = rep(fill, 2), stat = as.integer(stat)))
}

ftitaabn_args <- function(pt, grid, tables = grid$tables, fill = NA_real_, stat = -99L) {
  c(list(pt = as.double(pt)), grid_block(grid, tables),
    list(c = fill, c1 = fill, c2 = fill, amat = rep(fill, 4), amat1 = rep(fill, 4),
         amat2 = rep(fill, 4), avec = rep(fill, 2), avec1 = rep(fill, 2),
         avec2 = rep(fill, 2), mnode1 = fill, mnode2 = fill, stat = as.integer(stat)))
}

# Observations and their rows: arguments 2 to 6 of eqalpha and meqalpha.
rows_block <- function(y, mu, idx, n, nmu) {
  list(y = as.double(y), mu = as.double(mu), idx = as.integer(idx), n = as.integer(n),
       nmu = as.integer(nmu))
}

eqalpha_args <- function(alpha, y, mu, idx, grid, tables = grid$tables, w = 1, iwarn = 0L,
                         n = length(y), nmu = length(mu), f = -1, stat = -7L) {
  c(list(alpha = as.double(alpha)), rows_block(y, mu, idx, n, nmu), grid_block(grid, tables),
    list(w = per_obs(w, y), f = as.double(f), iwarn = as.integer(iwarn),
         stat = as.integer(stat)))
}

# Arguments 7 to 14 hold the places of a grid and are not read: `filler` gives
# what they hold. `rows` are the seven per-row terms in table order.
meqalpha_args <- function(alpha, y, mu, idx, rows, w = 1, n = length(y), nmu = length(mu),
                          f = -1,
                          filler = list(alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0, na = 0L,
                                        mgrid = 0, nm = 0L)) {
  terms <- lapply(rows, as.double)
  names(terms) <- c("rc", "rm11", "rm12", "rm21", "rm22", "rv1", "rv2")
  c(list(alpha = as.double(alpha)), rows_block(y, mu, idx, n, nmu), filler, terms,
    list(w = per_obs(w, y), f = as.double(f)))
}

# The controls of both solvers: their arguments 1 to 6.
solver_block <- function(rhs, afirst, alast, nscan, tol, maxit) {
  list(rhs = as.double(rhs), afirst = as.double(afirst), alast = as.double(alast),
       nscan = as.integer(nscan), tol = as.double(tol), maxit = as.integer(maxit))
}

rgfleqml_args <- function(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, n = length(y),
                          nmu = length(mu), alpha = 0, iter = -5L) {
  c(solver_block(rhs, afirst, alast, nscan, tol, maxit), rows_block(y, mu, idx, n, nmu),
    list(alpha = as.double(alpha), iter = as.integer(iter)))
}

rgfleq3_args <- function(rhs, afirst, alast, nscan, tol, maxit, y, mu, idx, grid,
                         tables = grid$tables, w = 1, iwarn = 0L, n = length(y),
                         nmu = length(mu), alpha = 0, iter = -5L) {
  c(solver_block(rhs, afirst, alast, nscan, tol, maxit), rows_block(y, mu, idx, n, nmu),
    grid_block(grid, tables),
    list(w = per_obs(w, y), iwarn = as.integer(iwarn), alpha = as.double(alpha),
         iter = as.integer(iter)))
}

# The outputs 26 to 32 start as `fill` and the two sums as `eq`.
eq1eq2_args <- function(alpha, x, y, mu, fac, aux, idx, grid, tables = grid$tables, w = 1,
                        iwarn = 0L, n = length(y), nmu = length(mu), fill = -123.25, eq = -99,
                        stat = -7L, len = max(length(y), 1L)) {
  out <- function() rep(as.double(fill), len)
  c(list(alpha = as.double(alpha), x = as.double(x), y = as.double(y), mu = as.double(mu),
         fac = as.double(fac), aux = as.double(aux), idx = as.integer(idx), n = as.integer(n),
         nmu = as.integer(nmu)),
    grid_block(grid, tables),
    list(w = per_obs(w, y), wt = out(), muo = out(), faco = out(), auxo = out(), ctr1 = out(),
         dctr1 = out(), dwt = out(), eq1 = as.double(eq), eq2 = as.double(eq),
         iwarn = as.integer(iwarn), stat = as.integer(stat)))
}
