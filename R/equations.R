# The robust estimating equations at one dispersion: the dispersion equation
# with correction terms from the grid (routine eqalpha) or supplied per row
# (routine meqalpha), and the two joint equations for the mean (routine
# eq1eq2). The grid warning (400 plus the largest location status over the
# rows) is raised as a "vestrano_warning" once per call.

nb_robust_equation <- function(alpha, y, mu, grid, w = 1, idx = NULL) {
  call <- sys.call()
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  tab <- g$tables
  run <- with_native_messages(
    .Fortran(C_eqalpha, alpha = alpha, y = obs$y, mu = obs$mu, idx = obs$idx, n = obs$n,
             nmu = obs$nmu, alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi,
             agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, tc = tab$tc,
             tm11 = tab$tm11, tm12 = tab$tm12, tm21 = tab$tm21, tm22 = tab$tm22,
             tv1 = tab$tv1, tv2 = tab$tv2, w = w, f = 0, iwarn = 1L, stat = 0L))
  f <- structure(run$value$f, stat = run$value$stat)
  signal_conditions(native_conditions(run$messages, call))
  f
}

# Row terms as nb_correction_terms() returns them: c (one per row), amat
# (rows x 4, storage order) and avec (rows x 2).
check_terms <- function(terms, nmu) {
  if (!is.list(terms) || !all(c("c", "amat", "avec") %in% names(terms))) {
    stop_arg("'terms' must be a list with elements c, amat and avec")
  }
  part <- function(name, ncol) {
    x <- terms[[name]]
    label <- paste0("terms$", name)
    shape_ok <- is.numeric(x) && length(x) == nmu * ncol &&
      (is.null(dim(x)) || identical(as.integer(dim(x)), as.integer(c(nmu, ncol))))
    if (!shape_ok && ncol == 1L) {
      stop_arg("'%s' must be a numeric vector of length(mu) values", label)
    }
    if (!shape_ok) stop_arg("'%s' must be a numeric length(mu) x %d matrix", label, ncol)
    if (anyNA(x)) stop_arg("'%s' must not contain missing values", label)
    matrix(as.double(x), nmu, ncol)
  }
  bound <- part("c", 1L)[, 1L]
  # An infinite bound is allowed: every weight is then 1.
  if (any(bound < 0)) stop_arg("'terms$c' must be non-negative")
  amat <- part("amat", 4L)
  avec <- part("avec", 2L)
  if (!all(is.finite(amat))) stop_arg("'terms$amat' must be finite")
  if (!all(is.finite(avec))) stop_arg("'terms$avec' must be finite")
  list(c = bound, amat = amat, avec = avec)
}

nb_robust_equation_terms <- function(alpha, y, mu, terms, w = 1, idx = NULL) {
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  rt <- check_terms(terms, obs$nmu)
  w <- check_weights(w, obs$n)
  # Arguments 7 to 14 hold the places of the grid and are not read. The
  # terms go in table order: bound, matrix row by row, centring vector.
  res <- .Fortran(C_meqalpha, alpha = alpha, y = obs$y, mu = obs$mu, idx = obs$idx,
                  n = obs$n, nmu = obs$nmu, alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0,
                  na = 0L, mgrid = 0, nm = 0L, rc = rt$c, rm11 = rt$amat[, 1L],
                  rm12 = rt$amat[, 3L], rm21 = rt$amat[, 2L], rm22 = rt$amat[, 4L],
                  rv1 = rt$avec[, 1L], rv2 = rt$avec[, 2L], w = w, f = 0, NAOK = TRUE)
  structure(res$f, stat = 0L)
}

nb_joint_equations <- function(alpha, x, y, mu, fac, aux, grid, w = 1, idx = NULL) {
  call <- sys.call()
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  x <- recycle_to(check_real(x, "x"), obs$n, "x")
  fac <- check_row_values(fac, obs$nmu, "fac")
  aux <- check_row_values(aux, obs$nmu, "aux")
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  tab <- g$tables
  n <- obs$n
  run <- with_native_messages(
    .Fortran(C_eq1eq2, alpha = alpha, x = x, y = obs$y, mu = obs$mu, fac = fac, aux = aux,
             idx = obs$idx, n = n, nmu = obs$nmu, alo = g$alo, ahi = g$ahi, mlo = g$mlo,
             mhi = g$mhi, agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm,
             tc = tab$tc, tm11 = tab$tm11, tm12 = tab$tm12, tm21 = tab$tm21,
             tm22 = tab$tm22, tv1 = tab$tv1, tv2 = tab$tv2, w = w, wt = double(n),
             muo = double(n), faco = double(n), auxo = double(n), ctr1 = double(n),
             dctr1 = double(n), dwt = double(n), eq1 = 0, eq2 = 0, iwarn = 1L, stat = 0L))
  r <- run$value
  out <- list(eq1 = r$eq1, eq2 = r$eq2, wt = r$wt, muo = r$muo, faco = r$faco, auxo = r$auxo,
              ctr1 = r$ctr1, dctr1 = r$dctr1, dwt = r$dwt, stat = r$stat)
  signal_conditions(native_conditions(run$messages, call))
  out
}
