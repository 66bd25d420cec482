# Dispersion estimates in the negative binomial model with variance
# mu + alpha mu^2 (theta = 1/alpha in MASS): the root of the
# maximum-likelihood equation (routine rgfleqml) or of the robust equation
# (routine rgfleq3). Both routines scan equally spaced dispersions for a sign
# change and narrow the first bracket by regula falsi, stopping when the
# equation is below an absolute tolerance.
#
# By default (tol = NULL) the functions first locate the root themselves, from
# evaluations of the same equation, and then call the routine on a scan of
# two points that brackets it tightly, with a tolerance relative to the size
# of the equation: few evaluations at any sample size, and convergence at any
# count scale. With a numeric tol the routine runs once over the scan given.
#
# A failed solve is a result, not an error: the estimate is NA, the status
# says how the solve ended, and the warnings are raised as "vestrano_warning"
# conditions and kept on the result.

# The failure values the solvers return in place of a root and a count.
failed_root <- -999
failed_iter <- -1L

check_solver_controls <- function(rhs, lower, upper, nscan, tol, maxit, reltol = 1e-10) {
  rhs <- check_scalar(rhs, "rhs")
  lower <- check_scalar(lower, "lower")
  if (lower <= 0) stop_arg("'lower' must be positive")
  upper <- check_scalar(upper, "upper")
  if (upper <= lower) stop_arg("'upper' must be greater than 'lower'")
  nscan <- check_count(nscan, "nscan", min = 2L)
  if (!is.null(tol)) {
    tol <- check_scalar(tol, "tol")
    if (tol <= 0) stop_arg("'tol' must be positive")
  }
  maxit <- check_count(maxit, "maxit", min = 0L)
  reltol <- check_scalar(reltol, "reltol")
  if (reltol <= 0 || reltol >= 1) stop_arg("'reltol' must lie in (0, 1)")
  list(rhs = rhs, lower = lower, upper = upper, nscan = nscan, tol = tol, maxit = maxit,
       reltol = reltol)
}

nb_dispersion_ml <- function(y, mu, idx = NULL, rhs = 0, lower = 0.001, upper = 10,
                             nscan = 100L, tol = NULL, maxit = 100L, reltol = 1e-10, ...) {
  check_dots(...)
  call <- sys.call()
  obs <- check_rows(y, mu, idx)
  check_some_counts(obs$n)
  ctl <- check_solver_controls(rhs, lower, upper, nscan, tol, maxit, reltol)
  mu_obs <- observation_means(obs, idx)
  sums <- count_summary(obs$y, mu_obs, 1)
  # The helper forms the routine's sum bit for bit (the same scores, added in
  # observation order) and the sum of their squares, kept as "info": the
  # first pass then starts with a scoring step, dE/dalpha being about
  # -sum s2^2.
  equation <- function(a) {
    e <- .Call(C_vestrano_dispersion_sum, obs$y, mu_obs, a)
    structure(e[1L] - ctl$rhs, info = e[2L])
  }
  routine <- function(afirst, alast, nscan, tol) {
    with_native_messages(
      .Fortran(C_rgfleqml, rhs = ctl$rhs, afirst = afirst, alast = alast, nscan = nscan,
               tol = tol, maxit = ctl$maxit, y = obs$y, mu = obs$mu, idx = obs$idx, n = obs$n,
               nmu = obs$nmu, alpha = 0, iter = 0L))
  }
  solve <- solve_dispersion(equation, routine, ctl, sums$start, sums$size)
  dispersion_result("ml", solve, "RGFLEQML", ctl, obs, call,
                    c(noninteger_counts(obs$y, call, sums$nonint), solve$conditions))
}

nb_dispersion_robust <- function(y, mu, grid, idx = NULL, w = 1, rhs = 0,
                                 lower = grid$alo, upper = grid$ahi, nscan = 100L,
                                 tol = NULL, maxit = 100L, reltol = 1e-10, ...) {
  check_dots(...)
  call <- sys.call()
  obs <- check_rows(y, mu, idx)
  check_some_counts(obs$n)
  g <- check_grid(grid)
  w <- check_weights(w, obs$n)
  ctl <- check_solver_controls(rhs, lower, upper, nscan, tol, maxit, reltol)
  equation <- function(a) eqalpha_call(a, obs, g, w, 0L)$f - ctl$rhs
  # The routine's scan points are formed by repeated addition and may end an
  # ulp past alast; its scan is chosen so that none leaves the range given
  # (by default the grid's, where no point then leaves the grid).
  routine <- function(afirst, alast, nscan, tol) {
    alast <- scan_end(afirst, alast, nscan)
    with_native_messages(do.call(.Fortran, c(
      list(C_rgfleq3, rhs = ctl$rhs, afirst = afirst, alast = alast, nscan = nscan, tol = tol,
           maxit = ctl$maxit, y = obs$y, mu = obs$mu, idx = obs$idx, n = obs$n, nmu = obs$nmu),
      grid_args(g), list(w = w, iwarn = 1L, alpha = 0, iter = 0L))))
  }
  sums <- count_summary(obs$y, observation_means(obs, idx), w)
  solve <- solve_dispersion(equation, routine, ctl, sums$start, sums$size)
  # The grid warnings count the rows against the grid at the dispersions
  # tried: the root, or the whole scan when there is none.
  root <- solve$run$value$alpha
  tried <- if (root == failed_root) c(ctl$lower, ctl$upper) else root
  conditions <- c(noninteger_counts(obs$y, call, sums$nonint), scan_outside_grid(ctl, g),
                  grid_conditions(solve$conditions, obs$mu, tried, g))
  dispersion_result("robust", solve, "RGFLEQ3 ", ctl, obs, call, conditions, g)
}

# The mean of every observation: the rows themselves when each count is its
# own row or all share one.
observation_means <- function(obs, idx) {
  if (obs$nmu == 1L || is.null(idx)) obs$mu else obs$mu[obs$idx]
}

# What the solvers need of the counts, in one pass of a host helper: the
# number that are not whole numbers; the moment estimate of alpha, from
# E (y - mu)^2 - y = alpha mu^2, where the first pass starts; and the size
# of the equation at a dispersion, a bound on the summed magnitudes of the
# largest term of every count's score, (y + 1/alpha) mu / (1 + alpha mu) <=
# (y + 1/alpha) / alpha. The rounding of the equation grows with its size,
# so a tolerance below a few ulps of it cannot be met.
count_summary <- function(y, mu_obs, w) {
  s <- .Call(C_vestrano_count_summary, y, mu_obs, w)
  list(nonint = as.integer(s[1L]), start = s[4L] / s[5L],
       size = function(a) (s[2L] + s[3L] / a) / a)
}

# How far below the size of the equation a tolerance may go: 64 ulps of it,
# well above the scatter of the running sums at counts around 1e7.
size_ulps <- 64 * .Machine$double.eps

# |F| < reltol |dF/dlog(alpha)| puts the root within about reltol of alpha,
# relative; the size of the equation bounds what can be met. What is not a
# finite number is left out, and the tolerance stays positive.
relative_tol <- function(reltol, slope, size) {
  parts <- c(reltol * abs(slope), size_ulps * size)
  max(parts[is.finite(parts)], .Machine$double.xmin)
}

# The first pass: its first step in log(alpha) (and the bounds of a scoring
# step), the step at which it stops, and its limit of evaluations.
first_step <- log(1.05)
min_step <- 1e-4
max_step <- log(4)
secant_step <- 1e-6
secant_max <- 100L

# The half-width of the routine's bracket around the first pass's estimate,
# in multiples of the last secant step (the error of the estimate is far
# below that step), and the widening when the bracket misses the root.
bracket_steps <- 4
bracket_floor <- 1e-10
bracket_widen <- 1000

# The last scan point that the routine forms from afirst, by repeated
# addition of its step, as it does.
last_scan_point <- function(afirst, alast, nscan) {
  step <- (alast - afirst) / (nscan - 1)
  a <- afirst
  for (k in seq_len(nscan - 1L)) a <- a + step
  a
}

# The scan end that keeps every scan point within [lower, upper]: repeated
# addition can carry the last point one or two ulps past alast.
scan_end <- function(lower, upper, nscan) {
  alast <- upper
  while (last_scan_point(lower, alast, nscan) > upper) {
    alast <- alast - abs(alast) * .Machine$double.eps
  }
  alast
}

# The two passes. `equation(a)` is F(a), `routine(afirst, alast, nscan, tol)`
# the routine's call with its printed warnings, `start` the first trial
# dispersion and `size(a)` the size of the equation. Returns the routine's
# run, the tolerance used and the conditions of its warnings.
solve_dispersion <- function(equation, routine, ctl, start, size) {
  if (!is.null(ctl$tol)) {
    run <- routine(ctl$lower, ctl$upper, ctl$nscan, ctl$tol)
    return(list(run = run, tol = ctl$tol, conditions = native_conditions(run$messages),
                equation = equation))
  }
  loc <- locate_root(equation, start, ctl$lower, ctl$upper)
  if (!is.null(loc)) {
    tol <- relative_tol(ctl$reltol, loc$slope, size(loc$r))
    half <- max(bracket_steps * loc$step, bracket_floor)
    for (attempt in 1:3) {
      lo <- max(loc$r * exp(-half), ctl$lower)
      hi <- min(loc$r * exp(half), ctl$upper)
      run <- routine(lo, hi, 2L, tol)
      if (!(run$value$alpha == failed_root && run$value$iter == failed_iter)) {
        return(list(run = run, tol = tol, conditions = native_conditions(run$messages),
                    equation = equation))
      }
      half <- half * bracket_widen
    }
  }
  # No bracket found by the first pass (or the routine's own step missed
  # it): the routine's scan over the whole range decides.
  fa <- equation(ctl$lower)
  fb <- equation(ctl$upper)
  tol <- relative_tol(ctl$reltol, (fb - fa) / log(ctl$upper / ctl$lower), size(ctl$upper))
  run <- routine(ctl$lower, ctl$upper, ctl$nscan, tol)
  list(run = run, tol = tol, conditions = native_conditions(run$messages), equation = equation,
       sign = sign(fa))
}

# The first pass: the root of F within [lower, upper] by the secant method
# in log(alpha), from `start`, to a relative step of secant_step. The
# dispersion equations fall through their root (positive below it), so the
# search moves up from a positive value and down from a negative one, at
# least doubling its step until the sign changes; from then on a secant
# step that leaves the interval of the sign change is replaced by
# bisection. Returns the estimate r, the last step and the slope
# dF/dlog(alpha) of the last secant, or NULL when no sign change is met
# within the range.
locate_root <- function(F, start, lower, upper) {
  tlo <- log(lower)
  thi <- log(upper)
  t0 <- if (is.finite(start) && start > 0) min(max(log(start), tlo), thi) else (tlo + thi) / 2
  f0 <- F(exp(t0))
  if (!is.finite(f0)) return(NULL)
  if (f0 == 0) return(list(r = exp(t0), step = 0, slope = NA_real_))
  dir <- if (f0 > 0) 1 else -1
  # A scoring step where the equation gives its information, dF/dlog(alpha)
  # being about -alpha info; a fixed one otherwise.
  info <- attr(f0, "info")
  step <- if (is.null(info)) NA_real_ else abs(f0) / (exp(t0) * info)
  step <- if (is.finite(step)) min(max(step, min_step), max_step) else first_step
  t1 <- min(max(t0 + dir * step, tlo), thi)
  if (t1 == t0) return(NULL)
  a <- NA_real_
  fa <- NA_real_
  b <- NA_real_
  for (k in seq_len(secant_max)) {
    f1 <- F(exp(t1))
    if (!is.finite(f1)) return(NULL)
    if (f1 == 0) return(list(r = exp(t1), step = 0, slope = NA_real_))
    # The interval (a, b) in log(alpha) where F changes sign, F(a) = fa.
    if (is.na(a)) {
      if (f0 * f1 < 0) {
        a <- min(t0, t1)
        b <- max(t0, t1)
        fa <- if (a == t0) f0 else f1
      }
    } else if (sign(f1) == sign(fa)) {
      a <- t1
      fa <- f1
    } else {
      b <- t1
    }
    slope <- (f1 - f0) / (t1 - t0)
    t2 <- t1 - f1 / slope
    if (is.na(a)) {
      step <- t2 - t1
      last <- t1 - t0
      if (!is.finite(step) || step * dir <= 0 || abs(step) < 2 * abs(last)) step <- 2 * last
      t2 <- min(max(t1 + min(abs(step), 4 * abs(last)) * dir, tlo), thi)
      if (t2 == t1) return(NULL)
    } else if (!is.finite(t2) || t2 <= a || t2 >= b) {
      t2 <- (a + b) / 2
    }
    if (!is.na(a) && abs(t2 - t1) <= secant_step) {
      return(list(r = exp(t2), step = abs(t2 - t1), slope = slope))
    }
    t0 <- t1
    f0 <- f1
    t1 <- t2
  }
  NULL
}

# Where the root is when the scan found none: the side on which the equation
# keeps its sign, said in the no-root warning and kept as its field `sign`.
# The dispersion equations fall through their root, so an equation positive
# over the whole scan has its root above it and a negative one below it.
no_root_detail <- function(conditions, label, solve, ctl, g) {
  s <- if (is.null(solve$sign)) sign(solve$equation(ctl$lower)) else solve$sign
  where <- if (is.na(s) || s == 0) {
    "the equation is not a number or 0 at the start of the scan"
  } else if (s > 0) {
    sprintf(paste("the equation is positive over the whole scan (%s to %s): the data look more",
                  "dispersed than 'upper' allows"), format(ctl$lower), format(ctl$upper))
  } else {
    sprintf(paste("the equation is negative over the whole scan (%s to %s): under-dispersed",
                  "or Poisson-like data, or a root below 'lower'"),
            format(ctl$lower), format(ctl$upper))
  }
  if (!is.null(g)) {
    beyond <- ctl$lower < g$alo || ctl$upper > g$ahi
    where <- paste0(where, if (beyond) {
      sprintf("; the scan runs beyond the grid's dispersion range (%s to %s)", format(g$alo),
              format(g$ahi))
    } else {
      "; the scan lies within the grid's dispersion range"
    })
  }
  lapply(conditions, function(cond) {
    if (identical(cond$label, label) && identical(cond$code, 499L)) {
      cond$message <- paste0(cond$message, ": ", where)
      cond$sign <- if (is.na(s)) NA_integer_ else as.integer(s)
    }
    cond
  })
}

# The solver's outcome from its failure values and its own warnings; the
# warnings are raised once each, after the result is complete.
dispersion_result <- function(method, solve, label, ctl, obs, call, conditions, g = NULL) {
  run <- solve$run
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
    conditions <- no_root_detail(conditions, label, solve, ctl, g)
  }
  conditions <- lapply(conditions, function(cond) {
    cond$call <- call
    cond
  })
  result <- structure(c(list(alpha = alpha, theta = 1 / alpha, iter = iter, status = status,
                             method = method, nobs = obs$n),
                        ctl[c("rhs", "lower", "upper", "nscan")],
                        list(tol = solve$tol, maxit = ctl$maxit, reltol = ctl$reltol,
                             warnings = conditions, call = call)),
                      class = "vestrano_dispersion")
  signal_conditions(conditions)
  result
}

print.vestrano_dispersion <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  title <- if (x$method == "ml") "Maximum-likelihood" else "Robust"
  cat(title, "dispersion estimate (variance mu + alpha mu^2, theta = 1/alpha)\n")
  if (is.na(x$alpha)) {
    cat("  alpha: NA (no root found)\n")
  } else {
    cat("  alpha: ", format(x$alpha, digits = digits), "   theta: ",
        format(x$theta, digits = digits), "\n", sep = "")
  }
  how <- switch(x$status,
                converged = sprintf("converged after %d update%s", x$iter,
                                    if (x$iter == 1L) "" else "s"),
                iteration_limit = sprintf("iteration limit reached (%d updates)", x$iter),
                no_root = "no root found")
  cat("  status: ", how, "\n", sep = "")
  cat(sprintf("  range:  %s to %s, %d observations\n", format(x$lower, digits = digits),
              format(x$upper, digits = digits), x$nobs))
  for (w in x$warnings) cat("  warning: ", conditionMessage(w), "\n", sep = "")
  invisible(x)
}
