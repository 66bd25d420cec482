# Correction terms interpolated from a grid's tables at points (mean,
# dispersion): routine ftitaab, or ftitaabn with the terms at the two mean
# nodes of each point's cell. The standardising matrix is returned in storage
# order, one row per point: (1,1), (2,1), (1,2), (2,2).

amat_columns <- c("m11", "m21", "m12", "m22")
avec_columns <- c("v1", "v2")

nb_correction_terms <- function(grid, mu, alpha, nodes = FALSE) {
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
  tab <- g$tables
  terms_matrix <- function(cols) matrix(0, n, length(cols), dimnames = list(NULL, cols))
  out <- list(c = double(n), amat = terms_matrix(amat_columns),
              avec = terms_matrix(avec_columns), stat = integer(n))
  if (nodes) {
    out <- c(out, list(c1 = double(n), amat1 = terms_matrix(amat_columns),
                       avec1 = terms_matrix(avec_columns), c2 = double(n),
                       amat2 = terms_matrix(amat_columns), avec2 = terms_matrix(avec_columns),
                       mnode1 = double(n), mnode2 = double(n)))
  }
  for (i in seq_len(n)) {
    pt <- c(mu[i], alpha[i])
    if (!nodes) {
      r <- .Fortran(C_ftitaab, pt = pt, alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi,
                    agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, tc = tab$tc,
                    tm11 = tab$tm11, tm12 = tab$tm12, tm21 = tab$tm21, tm22 = tab$tm22,
                    tv1 = tab$tv1, tv2 = tab$tv2, c = 0, amat = double(4), avec = double(2),
                    stat = 0L, NAOK = TRUE)
    } else {
      r <- .Fortran(C_ftitaabn, pt = pt, alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi,
                    agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, tc = tab$tc,
                    tm11 = tab$tm11, tm12 = tab$tm12, tm21 = tab$tm21, tm22 = tab$tm22,
                    tv1 = tab$tv1, tv2 = tab$tv2, c = 0, c1 = 0, c2 = 0, amat = double(4),
                    amat1 = double(4), amat2 = double(4), avec = double(2),
                    avec1 = double(2), avec2 = double(2), mnode1 = 0, mnode2 = 0,
                    stat = 0L, NAOK = TRUE)
      out$c1[i] <- r$c1
      out$c2[i] <- r$c2
      out$amat1[i, ] <- r$amat1
      out$amat2[i, ] <- r$amat2
      out$avec1[i, ] <- r$avec1
      out$avec2[i, ] <- r$avec2
      out$mnode1[i] <- r$mnode1
      out$mnode2[i] <- r$mnode2
    }
    out$c[i] <- r$c
    out$amat[i, ] <- r$amat
    out$avec[i, ] <- r$avec
    out$stat[i] <- r$stat
  }
  out
}
