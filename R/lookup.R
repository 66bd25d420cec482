# Correction terms of the negative binomial model with variance
# mu + alpha mu^2, interpolated from a grid's tables at points (mean,
# dispersion): routine ftitaab, or ftitaabn with the terms at the two mean
# nodes of each point's cell.
#
# The one home of two facts that several R functions need: the block of grid
# and table arguments that five routines take, and how the seven tables map
# to the correction terms (the bound, the standardising matrix in storage
# order (1,1), (2,1), (1,2), (2,2), the centring vector).

# The grid and its seven tables as the routines take them, arguments alo to
# tv2 in order, for do.call(.Fortran, ...) with every argument named. `g` is
# what check_grid() returns.
grid_args <- function(g) {
  c(list(alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi, agrid = g$agrid, na = g$na,
         mgrid = g$mgrid, nm = g$nm),
    g$tables[correction_table_names])
}

# The storage position of each matrix entry: the tables hold the matrix row
# by row (tm11, tm12, tm21, tm22), the routines return it column by column.
amat_columns <- c("m11", "m21", "m12", "m22")
avec_columns <- c("v1", "v2")

# Row terms (c, amat rows x 4 in storage order, avec rows x 2) as the seven
# per-row vectors of meqalpha, in table order: rc, rm11, rm12, rm21, rm22,
# rv1, rv2.
terms_args <- function(terms) {
  m <- terms$amat
  colnames(m) <- amat_columns
  list(rc = terms$c, rm11 = m[, "m11"], rm12 = m[, "m12"], rm21 = m[, "m21"],
       rm22 = m[, "m22"], rv1 = terms$avec[, 1L], rv2 = terms$avec[, 2L])
}

nb_correction_terms <- function(grid, mu, alpha, nodes = FALSE, ...) {
  check_dots(...)
  g <- check_grid(grid)
  # Points outside the grid, infinite ones included, have defined terms (the
  # tables continued as constants); only missing coordinates are refused.
  mu <- check_real(mu, "mu", finite = FALSE)
  alpha <- check_real(alpha, "alpha", finite = FALSE)
  nodes <- check_flag(nodes, "nodes")
  n <- max(length(mu), length(alpha))
  if (length(mu) == 0L || length(alpha) == 0L) n <- 0L
  mu <- recycle_to(mu, n, "mu", along = "alpha")
  alpha <- recycle_to(alpha, n, "alpha", along = "mu")
  grid_block <- grid_args(g)
  terms_matrix <- function(cols) matrix(0, n, length(cols), dimnames = list(NULL, cols))
  # The terms at the point (suffix ""), and with nodes at the lower ("1")
  # and upper ("2") mean node of its cell.
  sets <- if (nodes) c("", "1", "2") else ""
  out <- list()
  for (s in sets) {
    out[[paste0("c", s)]] <- double(n)
    out[[paste0("amat", s)]] <- terms_matrix(amat_columns)
    out[[paste0("avec", s)]] <- terms_matrix(avec_columns)
  }
  out$stat <- integer(n)
  if (nodes) {
    out$mnode1 <- double(n)
    out$mnode2 <- double(n)
  }
  outputs <- if (nodes) {
    list(c = 0, c1 = 0, c2 = 0, amat = double(4), amat1 = double(4), amat2 = double(4),
         avec = double(2), avec1 = double(2), avec2 = double(2), mnode1 = 0, mnode2 = 0,
         stat = 0L)
  } else {
    list(c = 0, amat = double(4), avec = double(2), stat = 0L)
  }
  routine <- if (nodes) C_ftitaabn else C_ftitaab
  for (i in seq_len(n)) {
    r <- do.call(.Fortran, c(list(routine, pt = c(mu[i], alpha[i])), grid_block, outputs,
                             list(NAOK = TRUE)))
    for (s in sets) {
      out[[paste0("c", s)]][i] <- r[[paste0("c", s)]]
      out[[paste0("amat", s)]][i, ] <- r[[paste0("amat", s)]]
      out[[paste0("avec", s)]][i, ] <- r[[paste0("avec", s)]]
    }
    out$stat[i] <- r$stat
    if (nodes) {
      out$mnode1[i] <- r$mnode1
      out$mnode2[i] <- r$mnode2
    }
  }
  out[c("c", "amat", "avec", "stat",
        if (nodes) c("c1", "amat1", "avec1", "c2", "amat2", "avec2", "mnode1", "mnode2"))]
}
