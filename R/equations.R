# The robust estimating equations of the negative binomial model with
# variance mu + alpha mu^2, at one dispersion: the dispersion equation with
# correction terms from the grid (routine eqalpha) or supplied per row
# (routine meqalpha), and the two joint equations for the mean (routine
# eq1eq2). The grid warning is raised as a "vestrano_warning" once per call,
# naming every side of the grid that the rows crossed.

# Routine eqalpha on checked rows, grid and weights: the one call of it, for
# nb_robust_equation() and the robust solver's first pass.
eqalpha_call <- function(alpha, obs, g, w, iwarn) {
  do.call(.Fortran, c(
    list(C_eqalpha, alpha = alpha, y = obs$y, mu = obs$mu, idx = obs$idx, n = obs$n,
         nmu = obs$nmu),
    grid_args(g), list(w = w, f = 0, iwarn = iwarn, stat = 0L)))
}

nb_robust_equation <- function(alpha, y, mu, grid, w = 1, idx = NULL, ...) {
  check_dots(...)
  call <- sys.call()
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  run <- with_native_messages(eqalpha_call(alpha, obs, g, w, 1L))
  f <- structure(run$value$f, stat = run$value$stat)
  signal_conditions(c(noninteger_counts(obs$y, call),
                      grid_conditions(native_conditions(run$messages, call), obs$mu, alpha, g)))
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

nb_robust_equation_terms <- function(alpha, y, mu, terms, w = 1, idx = NULL, ...) {
  check_dots(...)
  call <- sys.call()
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  rt <- check_terms(terms, obs$nmu)
  w <- check_weights(w, obs$n)
  # Arguments 7 to 14 hold the places of the grid and are not read.
  res <- do.call(.Fortran, c(
    list(C_meqalpha, alpha = alpha, y = obs$y, mu = obs$mu, idx = obs$idx, n = obs$n,
         nmu = obs$nmu, alo = 0, ahi = 0, mlo = 0, mhi = 0, agrid = 0, na = 0L, mgrid = 0,
         nm = 0L),
    terms_args(rt), list(w = w, f = 0, NAOK = TRUE)))
  signal_conditions(noninteger_counts(obs$y, call))
  structure(res$f, stat = 0L)
}

nb_joint_equations <- function(alpha, x, y, mu, fac, aux, grid, w = 1, idx = NULL, ...) {
  check_dots(...)
  call <- sys.call()
  alpha <- check_dispersion(alpha)
  obs <- check_rows(y, mu, idx)
  x <- recycle_to(check_real(x, "x"), obs$n, "x")
  fac <- check_row_values(fac, obs$nmu, "fac")
  aux <- check_row_values(aux, obs$nmu, "aux")
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  n <- obs$n
  outputs <- c("wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt")
  per_obs <- lapply(outputs, function(o) double(n))
  names(per_obs) <- outputs
  run <- with_native_messages(do.call(.Fortran, c(
    list(C_eq1eq2, alpha = alpha, x = x, y = obs$y, mu = obs$mu, fac = fac, aux = aux,
         idx = obs$idx, n = n, nmu = obs$nmu),
    grid_args(g), list(w = w), per_obs, list(eq1 = 0, eq2 = 0, iwarn = 1L, stat = 0L))))
  out <- run$value[c("eq1", "eq2", outputs, "stat")]
  signal_conditions(c(noninteger_counts(obs$y, call),
                      grid_conditions(native_conditions(run$messages, call), obs$mu, alpha, g)))
  out
}
