# Dispersion estimates: the root of the maximum-likelihood equation (routine
# rgfleqml) or of the robust equation (routine rgfleq3), found by a scan of
# equally spaced dispersions from `lower` to `upper` for a sign change and
# regula falsi in the first bracket. A failed solve is a result, not an
# error: the estimate is NA, the status says how the solve ended, and the
# routine's warnings are raised as "vestrano_warning" conditions and kept on
# the result.

# The failure values the solvers return in place of a root and a count.
failed_root <- -999
failed_iter <- -1L

check_solver_controls <- function(rhs, lower, upper, nscan, tol, maxit) {
  rhs <- check_scalar(rhs, "rhs")
  lower <- check_scalar(lower, "lower")
  if (lower <= 0) stop_arg("'lower' must be positive")
  upper <- check_scalar(upper, "upper")
  if (upper <= lower) stop_arg("'upper' must be greater than 'lower'")
  nscan <- check_count(nscan, "nscan", min = 2L)
  tol <- check_scalar(tol, "tol")
  if (tol <= 0) stop_arg("'tol' must be positive")
  maxit <- check_count(maxit, "maxit", min = 0L)
  list(rhs = rhs, lower = lower, upper = upper, nscan = nscan, tol = tol, maxit = maxit)
}

nb_dispersion_ml <- function(y, mu, idx = NULL, rhs = 0, lower = 0.001, upper = 10,
                             nscan = 100L, tol = 1e-8, maxit = 100L) {
  call <- sys.call()
  obs <- check_rows(y, mu, idx)
  ctl <- check_solver_controls(rhs, lower, upper, nscan, tol, maxit)
  run <- with_native_messages(
    .Fortran(C_rgfleqml, rhs = ctl$rhs, afirst = ctl$lower, alast = ctl$upper,
             nscan = ctl$nscan, tol = ctl$tol, maxit = ctl$maxit, y = obs$y, mu = obs$mu,
             idx = obs$idx, n = obs$n, nmu = obs$nmu, alpha = 0, iter = 0L))
  dispersion_result("ml", run, "RGFLEQML", ctl, obs$n, call)
}

nb_dispersion_robust <- function(y, mu, grid, idx = NULL, w = 1, rhs = 0,
                                 lower = grid$alo, upper = grid$ahi, nscan = 100L,
                                 tol = 1e-8, maxit = 100L) {
  call <- sys.call()
  obs <- check_rows(y, mu, idx)
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  ctl <- check_solver_controls(rhs, lower, upper, nscan, tol, maxit)
  tab <- g$tables
  run <- with_native_messages(
    .Fortran(C_rgfleq3, rhs = ctl$rhs, afirst = ctl$lower, alast = ctl$upper,
             nscan = ctl$nscan, tol = ctl$tol, maxit = ctl$maxit, y = obs$y, mu = obs$mu,
             idx = obs$idx, n = obs$n, nmu = obs$nmu, alo = g$alo, ahi = g$ahi,
             mlo = g$mlo, mhi = g$mhi, agrid = g$agrid, na = g$na, mgrid = g$mgrid,
             nm = g$nm, tc = tab$tc, tm11 = tab$tm11, tm12 = tab$tm12, tm21 = tab$tm21,
             tm22 = tab$tm22, tv1 = tab$tv1, tv2 = tab$tv2, w = w, iwarn = 1L,
             alpha = 0, iter = 0L))
  dispersion_result("robust", run, "RGFLEQ3 ", ctl, obs$n, call)
}

# The solver's outcome from its failure values and its own warnings; the
# warnings are raised once each, after the result is complete.
dispersion_result <- function(method, run, label, ctl, n, call) {
  alpha <- run$value$alpha
  iter <- run$value$iter
  own <- run$messages$code[run$messages$label == label]
  status <- if (alpha == failed_root && iter == failed_iter) {
    "no_root"
  } else if (402L %in% own) {
    "iteration_limit"
  } else {
    "converged"
  }
  if (status == "no_root") {
    alpha <- NA_real_
    iter <- NA_integer_
  }
  conditions <- native_conditions(run$messages, call)
  result <- structure(c(list(alpha = alpha, iter = iter, status = status, method = method,
                             nobs = n),
                        ctl, list(warnings = conditions, call = call)),
                      class = "vestrano_dispersion")
  signal_conditions(conditions)
  result
}

print.vestrano_dispersion <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  title <- if (x$method == "ml") "Maximum-likelihood" else "Robust"
  cat(title, "dispersion estimate\n")
  cat("  alpha: ", if (is.na(x$alpha)) "NA (no root found)" else format(x$alpha, digits = digits),
      "\n", sep = "")
  how <- switch(x$status,
                converged = sprintf("converged after %d update%s", x$iter,
                                    if (x$iter == 1L) "" else "s"),
                iteration_limit = sprintf("iteration limit reached (%d updates)", x$iter),
                no_root = "no root found")
  cat("  status: ", how, "\n", sep = "")
  cat(sprintf("  scan:   %d points from %s to %s, %d observations\n", x$nscan,
              format(x$lower, digits = digits), format(x$upper, digits = digits), x$nobs))
  for (w in x$warnings) cat("  warning: ", conditionMessage(w), "\n", sep = "")
  invisible(x)
}
