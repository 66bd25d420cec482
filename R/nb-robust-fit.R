# Robust negative binomial regression: the matrix-level fitter.
#
# Log link, mu_i = exp(x_i' beta + offset_i), variance mu + alpha mu^2. With
# the score pair s_i of y_i at (mu_i, alpha), the correction terms (c, A, a)
# of the grid at (mu_i, alpha), z_i = A (s_i - a) and the Huber-type weight
# W_i = min(1, c / |z_i|), the estimate solves
#
#   sum_i w_i W_i (s1_i - a1) mu_i x_i = 0,   sum_i w_i W_i (s2_i - a2) = 0,
#
# w_i the prior weights times the x-weights. The x-weights depend on x only,
# so the equations keep the mean zero at the model that the correction terms
# give them (Fisher consistency).
#
# Under the robustness weights beta and alpha are coupled (E[W d1 s2] is not
# 0), so alternating between them converges only linearly; Newton on
# (beta, alpha) jointly, with the exact Jacobian of one native pass,
# converges in a few steps. alpha ranges over [0, Inf): at 0, the Poisson
# limit, the dispersion's equation is an inequality (see robust_newton).
#
# The covariance is the sandwich J^-1 B J^-T, J the Jacobian in (beta, alpha)
# and B = sum_i psi_i psi_i' / f_i (f the prior weights, see
# nb-robust-sandwich.R), formed by the last pass of the fit.

nb_robust_fit <- function(x, y, weights = NULL, offset = NULL, start = NULL,
                          control = nb_robust_control(), grid = NULL, cluster = NULL) {
  if (!is.numeric(x) || !is.matrix(x)) stop_arg("'x' must be a numeric matrix")
  n <- nrow(x)
  if (!is.numeric(y) || length(y) != n) stop_arg("'y' must be a numeric vector of nrow(x) counts")
  if (n == 0L) stop_arg("'x' must have at least one row")
  if (ncol(x) == 0L) stop_arg("'x' must have at least one column")
  if (!finite_reals(x)) stop_arg("'x' must be finite")
  if (anyNA(y) || !all(is.finite(y)) || any(y < 0) || any(y != round(y))) {
    stop_arg("'y' must hold non-negative whole numbers")
  }
  if (is.null(weights)) weights <- rep.int(1, n)
  if (!is.numeric(weights) || length(weights) != n || anyNA(weights) ||
      !all(is.finite(weights)) || any(weights < 0)) {
    stop_arg("'weights' must be nrow(x) non-negative finite numbers")
  }
  if (!any(weights > 0)) stop_arg("'weights' must not all be zero")
  if (is.null(offset)) offset <- rep.int(0, n)
  if (!is.numeric(offset) || length(offset) != n || anyNA(offset) || !all(is.finite(offset))) {
    stop_arg("'offset' must be nrow(x) finite numbers")
  }
  control <- check_fit_control(control)
  if (!is.null(grid)) check_fit_grid(grid, control)
  if (!is.null(cluster)) check_cluster(cluster)
  # Only when needed: storage.mode<- copies a shared matrix even when it is
  # double already.
  if (!is.double(x)) storage.mode(x) <- "double"
  y <- as.double(y)
  weights <- as.double(weights)
  offset <- as.double(offset)
  xnames <- colnames(x)
  if (is.null(xnames)) {
    xnames <- paste0("x", seq_len(ncol(x)))
    colnames(x) <- xnames
  }

  # Aliased columns are dropped, as glm does, and get NA coefficients.
  used <- weights > 0
  # x[used, ] and x[, keep] copy x: taken only when rows or columns go.
  xu <- if (all(used)) x else x[used, , drop = FALSE]
  keep <- design_columns(xu)
  rm(xu)
  rank <- length(keep)
  xr <- if (rank == ncol(x)) x else x[, keep, drop = FALSE]
  p <- ncol(xr)

  if (rank == 0L) {
    stop_arg("'x' has no column that is not zero where 'weights' is positive: nothing to estimate")
  }
  if (!is.null(start)) start <- check_start(start, ncol(x), keep, xr, offset)
  xw <- x_weights(control$xweights, xr, used)
  w <- weights * xw
  if (!any(w > 0)) {
    stop_arg("'xweights' must not be 0 at every observation with a positive weight")
  }

  # The passes over all the rows: here, or on the workers of a cluster,
  # which are sent their rows once. The last one forms the sandwich's meat.
  sw <- sandwich_meat_weights(weights, xw)
  passer <- if (is.null(cluster)) {
    make_passer(xr, y, offset, w, NULL, control$threads, sandwich_weights = sw)
  } else {
    key <- cluster_scatter(cluster, xr, y, offset, w, sandwich_weights = sw)
    on.exit(cluster_release(cluster, key), add = TRUE)
    cluster_passer(cluster, key, control$threads)
  }

  st <- robust_start(xr, y, offset, w, start, huber_control(control), huber_grid(control, grid))
  check_reach(st$mu, grid)
  st <- hold_if_unidentified(st, sum(used), rank)
  fit <- fit_weighted(xr, y, offset, w, st, control, grid, passer, local_rows(xr, y, w))
  gone <- separated_columns(xr, w, fit$pass$mu, y)
  fit_value(fit, gone, keep, xnames, rank, y, weights, xw, offset, rownames(x), control)
}

# A caller's grid: one the fit can use, made for the weight asked for.
check_fit_grid <- function(grid, control) {
  check_any_grid(grid)
  if (grid_weight(grid) != control$weight) {
    stop_arg("'grid' was made for the %s weight, while 'control' asks for the %s weight",
             grid_weight(grid), control$weight)
  }
  invisible(grid)
}

# The start and the first stage of every fit use the Huber-type weight: the
# control and the caller's grid for them.
huber_control <- function(control) {
  control$weight <- "huber"
  control
}
huber_grid <- function(control, grid) if (control$weight == "huber") grid else NULL

# The fit from the start `st` with the weight of the control.
#
# The equations of a redescending weight have several roots: a set of
# observations far enough out has weight 0 at a root whatever its counts,
# and a root that keeps them has a larger dispersion, at which they are no
# longer far out. The redescending fit starts from the Huber-type fit, as
# MM-estimation starts from a high-breakdown fit, and is not tried again
# from elsewhere; the Huber-type fit is made at the efficiency 0.85 (or the
# one asked for when lower). Gross outliers inflate the Huber-type
# dispersion and pull its coefficients, and at that dispersion they may not
# be far enough out for the biweight to let them go: a joint iteration from
# there can drift to the root that keeps them. So the coefficients are first
# solved with the dispersion held at a share (redescend_share) of the
# Huber-type one, where the outliers are rejected and the coefficients move
# to where the other observations put them; the joint iteration starts from
# there and climbs to the nearest root. The fit keeps the Huber-type fit's coefficients,
# dispersion and status as `start_fit`.
fit_weighted <- function(x, y, offset, w, st, control, grid, passer, rows) {
  hc <- huber_control(control)
  if (control$weight != "huber") {
    hc$efficiency <- min(hc$efficiency, redescend_start_efficiency)
  }
  fit <- fit_on_grids(x, y, offset, w, st, hc, huber_grid(control, grid), hold = st$hold,
                      passer = passer, rows = rows)
  if (control$weight == "huber") return(fit)
  low <- redescend_share * fit$alpha
  top <- mean_top(y)
  g <- if (is.null(grid)) fit_grid(control, fit$pass$mu, low, top)$grid else grid
  quiet <- control
  quiet$trace <- 0L
  held <- robust_newton(x, y, offset, w, fit$beta, max(low, alpha_lower(g)), g, quiet,
                        passer = passer, rows = rows, hold_at = max(low, alpha_lower(g)))
  first <- if (all(is.finite(held$beta)) && !held$status %in% c("collapsed", "left the grid")) {
    list(beta = held$beta, alpha = low, mu = held$pass$mu)
  } else {
    list(beta = fit$beta, alpha = fit$alpha, mu = fit$pass$mu)
  }
  again <- fit_on_grids(x, y, offset, w, first, control, grid, hold = st$hold, passer = passer,
                        rows = rows, retry = FALSE)
  again$start_fit <- list(beta = fit$beta, alpha = fit$alpha, converged = fit$converged,
                          status = fit$status, iter = fit$iter)
  again
}

# The share of the Huber-type fit's dispersion at which a redescending fit
# first solves its coefficients, and the efficiency of that Huber-type fit
# (at most; the one asked for when lower): more robust than the fit asked
# for, so that the start is not already the root that keeps the outliers
# (see fit_weighted()).
redescend_share <- 0.5
redescend_start_efficiency <- 0.85

# The fit's value from the iteration's result `fit` (whose last pass gave the
# rows and the sandwich's meat), the separated columns `gone` among the kept
# columns `keep` of the columns `xnames`, the counts, the prior weights, the
# x-weights, the offset and the row names.
fit_value <- function(fit, gone, keep, xnames, rank, y, weights, xw, offset, obs, control) {
  used <- weights > 0
  w <- weights * xw
  p <- length(keep)
  g <- fit$grid
  source <- fit$source
  rebuilds <- fit$rebuilds

  # The sandwich in (beta, alpha); at the dispersion floor alpha is not
  # estimated and only the beta block is formed. A coefficient whose
  # observations all have means that have vanished (a level with only zero
  # counts) heads for minus infinity: the empirical meat sees only zero counts
  # there and would call it precise. It is not estimable; its row and column
  # are left out of the sandwich, which is then that of the fit without its
  # observations (their terms and their derivatives in the other parameters
  # vanish with their means), and it gets the stand-in of an infinite
  # variance and no covariance with the others.
  pass <- fit$pass
  jac <- pass$jacobian
  est <- if (fit$at_floor) seq_len(p) else seq_len(p + 1L)
  cov <- robust_sandwich(jac, pass$meat, setdiff(est, which(gone)))
  if (any(gone)) {
    cov[gone, ] <- 0
    cov[, gone] <- 0
    for (j in which(gone)) cov[j, j] <- separated_variance(fit$beta[j])
  }
  dimnames(cov) <- list(c(xnames[keep], "alpha"), c(xnames[keep], "alpha"))

  coef <- stats::setNames(rep(NA_real_, length(xnames)), xnames)
  coef[keep] <- fit$beta
  alpha <- fit$alpha
  se_alpha <- sqrt(cov[p + 1L, p + 1L])
  mu <- stats::setNames(pass$mu, obs)
  eta <- stats::setNames(pass$eta, obs)
  rw <- stats::setNames(pass$weights, obs)

  report_fit(fit)

  list(coefficients = coef, alpha = alpha, theta = 1 / alpha, SE.alpha = se_alpha,
       SE.theta = se_alpha / alpha^2, vcov = cov, fitted.values = mu,
       linear.predictors = eta, residuals = (y - mu) / mu, y = stats::setNames(y, obs),
       weights = w * rw, robustness_weights = rw, prior.weights = weights, x_weights = xw,
       rank = rank,
       separated = stats::setNames(replace(logical(length(xnames)), keep, gone), xnames),
       aliased = !(seq_along(xnames) %in% keep), df.residual = sum(used) - rank,
       df.null = sum(used) - 1L, converged = fit$converged, iter = fit$iter,
       status = fit$status, alpha_at_edge = fit$at_floor, equations = pass$sum,
       jacobian = jac, meat = pass$meat, offset = offset, control = control,
       grid = g, grid_info = grid_report(g, source, rebuilds, control$efficiency, pass, weights,
                                         fit$alpha, fit$at_floor),
       weight = control$weight, rejected = which(used & rw == 0),
       start_fit = fit$start_fit)
}

# The columns of a design that are not aliased, as qr() finds them (a column
# goes when what is left of it beside the columns before it is below 1e-7 of
# its norm). The Cholesky factor of the cross-products scaled to a unit
# diagonal says how much of each column is left beside those before it (its
# squared diagonal) without an n x p copy; where that leaves doubt (less
# than 1e-3 of a column left, a zero column) the QR decomposition decides.
design_columns <- function(x) {
  keep <- crossprod_columns(crossprod(x))
  if (!is.null(keep)) return(keep)
  qx <- qr(x)
  sort(qx$pivot[seq_len(qx$rank)])
}

# All the columns when the scaled cross-products show each column clearly
# beside those before it; NULL when they leave doubt.
crossprod_columns <- function(xtx) {
  d <- diag(xtx)
  if (!all(is.finite(xtx)) || any(d <= 0)) return(NULL)
  s <- 1 / sqrt(d)
  r <- tryCatch(chol(xtx * outer(s, s)), error = function(e) NULL)
  if (is.null(r) || any(diag(r)^2 < 1e-6)) return(NULL)
  seq_len(ncol(xtx))
}

check_fit_control <- function(control) {
  need <- names(formals(nb_robust_control))
  if (!is.list(control) || !all(need %in% names(control))) {
    stop_arg("'control' must be a list made by nb_robust_control()")
  }
  do.call(nb_robust_control, control[need])
}

# Starting coefficients (for every column of x) and, optionally, a last
# element for alpha. The start must be one the grids can follow: a
# dispersion of at most start_limits[["alpha"]] (beyond it nearly every
# count is 0, and the support of the counts at the means of most data would
# pass what the grid builder visits) and means, at the coefficients, of at
# most start_limits[["mu"]] (near the builder's reach at any dispersion).
start_limits <- c(alpha = 1e4, mu = 1e8)

check_start <- function(start, p, keep, x, offset) {
  if (!is.numeric(start) || !(length(start) %in% c(p, p + 1L)) || anyNA(start) ||
      !all(is.finite(start))) {
    stop_arg("'start' must hold %d finite coefficients (and optionally alpha after them)", p)
  }
  alpha <- if (length(start) == p + 1L) start[[p + 1L]] else NA_real_
  if (!is.na(alpha) && !(alpha >= 0 && alpha <= start_limits[["alpha"]])) {
    stop_arg("'start' must end with a dispersion alpha in [0, %g], not %g",
             start_limits[["alpha"]], alpha)
  }
  beta <- as.double(start[keep])
  eta <- linear_predictor(x, beta) + offset
  if (!all(eta <= log(start_limits[["mu"]]))) {
    stop_arg("'start' gives means up to %g: its coefficients must keep the means at most %g",
             exp(max(eta)), start_limits[["mu"]])
  }
  list(beta = beta, alpha = alpha)
}

# With no observation beyond the coefficients the counts say nothing of the
# dispersion: the start's alpha is held at the Poisson limit (st$hold), with
# a warning.
hold_if_unidentified <- function(st, n_used, rank) {
  st$hold <- n_used - rank < 1L
  if (st$hold) {
    st$alpha <- 0
    st$poisson <- NULL
    warning(fit_warning(sprintf(paste0(
      "alpha cannot be estimated from %d observation(s) with %d coefficient(s): it is held at ",
      "the Poisson limit 0"), n_used, rank), "nb_robust_alpha_unidentified"))
  }
  st
}

fit_warning <- function(message, class) {
  structure(list(message = message, call = NULL),
            class = c(class, "nb_robust_warning", "warning", "condition"))
}

# Mallows weights on the design: 1, given, or from the robust (minimum
# covariance determinant) distances of the columns with more than two
# values, min(1, (q / d^2)^2) with q the 97.5% point of chi-squared. They
# fall as |x|^-4, so that the terms of a far leverage point, whose bounded
# standardised score is multiplied by x, fall as |x|^-3 instead of staying
# bounded away from 0. Dummy columns carry no leverage of their own and
# would make the MCD singular; so would a column whose robust spread is 0
# (more than half of its values equal, as a count that is mostly 0): the
# MCD sees a point mass there, and such a column is left out, with a warning.
x_weights <- function(xweights, x, used) {
  n <- nrow(x)
  if (is.numeric(xweights)) {
    if (length(xweights) != n) stop_arg("'xweights' must have one weight per observation")
    return(xweights)
  }
  if (identical(xweights, "none")) return(rep.int(1, n))
  if (!requireNamespace("robustbase", quietly = TRUE)) {
    stop_arg("'xweights' = \"mcd\" needs the robustbase package")
  }
  cont <- vapply(seq_len(ncol(x)), function(j) length(unique(x[used, j])) > 2L, logical(1))
  flat <- cont & vapply(seq_len(ncol(x)), function(j) stats::mad(x[used, j]) == 0, logical(1))
  mcd <- NULL
  repeat {
    keep <- cont & !flat
    if (!any(keep)) break
    mcd <- tryCatch(suppressWarnings(robustbase::covMcd(x[used, keep, drop = FALSE])),
                    error = function(e) NULL)
    # A singular MCD covariance: its columns of no spread go, else the one of
    # least spread beside its MAD, and the rest is tried again.
    spread <- if (is.null(mcd)) rep(0, sum(keep)) else diag(mcd$cov)
    ok <- !is.null(mcd) && all(spread > 0) &&
      tryCatch(rcond(mcd$cov) > 1e-10, error = function(e) FALSE)
    if (ok) break
    mads <- vapply(which(keep), function(j) stats::mad(x[used, j]), numeric(1))
    bad <- if (any(spread <= 0)) which(keep)[spread <= 0] else
      which(keep)[which.min(spread / mads^2)]
    flat[bad] <- TRUE
    mcd <- NULL
  }
  if (any(flat)) {
    warning(fit_warning(sprintf(paste0("'xweights' = \"mcd\": %s left out of the robust ",
                                       "distances, %s robust spread is 0 (more than half of the ",
                                       "values equal, or the MCD singular there)"),
                                paste0("'", colnames(x)[flat], "'", collapse = ", "),
                                if (sum(flat) > 1L) "their" else "its"),
                        "nb_robust_xweights"))
  }
  if (is.null(mcd)) return(rep.int(1, n))
  xc <- x[, cont & !flat, drop = FALSE]
  d2 <- stats::mahalanobis(xc, mcd$center, mcd$cov)
  q <- stats::qchisq(0.975, ncol(xc))
  pmin(1, (q / d2)^2)
}

# ---- grids ----------------------------------------------------------------

# The largest mean for which the fit builds correction terms: beyond it the
# support of a count reaches hundreds of millions of values at ordinary
# dispersions, and no grid is made.
max_fit_mean <- 1e7

# Means beyond the grids' reach are refused before any work is done; a grid
# given by the caller is the caller's choice.
check_reach <- function(mu, grid) {
  if (!is.null(grid)) return(invisible())
  top <- max(mu[is.finite(mu)], 0)
  if (top > max_fit_mean) {
    stop_arg(paste0("the counts are too large for the correction grids: the start's fitted ",
                    "means reach %.3g, the grids reach means up to %g; rescale the counts or ",
                    "pass a grid that covers them ('grid')"), top, max_fit_mean)
  }
  invisible()
}

# The lowest dispersion of a grid's axis that the fit may take: the Poisson
# limit 0 where the axis reaches it, else the axis' first node (a grid given
# without the limit).
alpha_lower <- function(grid) if (grid$alo <= 0) 0 else grid$alo

# The largest mean a grid of the fit needs: means far above every count
# belong to observations that are down-weighted whatever their terms.
mean_top <- function(y) min(max(4 * max(y), 10), max_fit_mean)

# The grid for the fit: a shipped grid at the efficiency asked for when it
# covers the means and the dispersion, else one built for them.
fit_grid <- function(control, mu, alpha, top = Inf) {
  g <- shipped_correction_grid(control$efficiency, control$weight)
  m <- pmin(grid_mean_range(mu), top)
  if (!is.null(g) && alpha <= g$ahi / 2 && m[2L] <= g$mhi) {
    return(list(grid = g, source = "shipped"))
  }
  list(grid = around_estimate_grid(mu, alpha, control$efficiency, top, control$weight),
       source = "built")
}

# Means below 0.005 (where every count is 0 or 1 and the weights are 1) and
# the lowest 0.1% of the others do not set the range of the grid (the means
# below it take the terms of its edge); it reaches the largest mean. A
# factor of 2 to spare on each side keeps the iterates that follow inside.
grid_mean_range <- function(mu) {
  mu <- mu[is.finite(mu) & mu > 0]
  if (!length(mu)) mu <- c(0.1, 100)
  lo <- max(stats::quantile(mu, 0.001, names = FALSE) / 2, 0.005)
  c(lo, max(2 * max(mu), 2 * lo))
}

# A grid from the Poisson limit up to four times the dispersion (at least
# up to 1), over the means: wide enough that the iteration stays inside it.
# Means above `top` (far above every count, where an observation is down-
# weighted whatever its terms) do not extend the grid. Its layout is that of
# the shipped grids (fit_grid_layout), cut to the ranges; it is cached only
# when options(vestrano.cache_fit_grids = TRUE).
around_estimate_grid <- function(mu, alpha, efficiency, top = Inf, weight = "huber") {
  m <- pmin(grid_mean_range(mu), top)
  if (m[2L] <= m[1L]) m[2L] <- 2 * m[1L]
  nodes <- fit_grid_nodes(m, max(4 * alpha, 1))
  withCallingHandlers(
    cached_build(nodes$alpha, nodes$mu, efficiency, list(), fit_grid_cache(), FALSE,
                 weight = weight),
    # Nodes that cannot reach the efficiency take the smallest bound with a
    # solution (recorded in the grid): still the grid for the fit.
    vestrano_grid_floor = function(m) invokeRestart("muffleMessage"))
}

# Nodes a decade of the shipped grids' axes: dispersions, means.
fit_grid_layout <- c(alpha = 6, mu = 5)

# The nodes of a grid for means over `m` and dispersions up to `top`: the
# Poisson limit 0, then log-spaced dispersions from where alpha times the
# largest mean is 0.01 (below it the terms are linear in alpha to about
# 1e-5), and log-spaced means, each axis holding its ends exactly.
fit_grid_nodes <- function(m, top) {
  low <- min(0.01 / m[2L], top / 100)
  na <- max(3L, ceiling(fit_grid_layout[["alpha"]] * log10(top / low)) + 1L)
  nm <- max(3L, ceiling(fit_grid_layout[["mu"]] * log10(m[2L] / m[1L])) + 1L)
  list(alpha = c(0, log_axis(c(low, top), na)), mu = log_axis(m, nm))
}

# Whether the fit has left the grid it ran on: the dispersion above the
# axis, or more than 1% of the means above the mean axis (when the axis ends
# below `top`).
left_grid <- function(fit, grid, top = Inf) {
  out <- fit$pass$outside
  fit$alpha > grid$ahi * (1 + 1e-8) ||
    (grid$mhi < top && out[["mu_above"]] > 0.01 * length(fit$pass$mu))
}

# The fit on grids that follow the iteration: when the dispersion or the
# means leave a grid chosen here, a grid around the current iterate is made
# and the iteration goes on from there (converged or not), at most three
# times. When the iteration fails (no convergence, or a collapse of the
# weights), it is tried again from the robust Poisson start at the Poisson
# limit, and the better of the two is kept.
fit_on_grids <- function(x, y, offset, w, st, control, grid, hold = FALSE,
                         passer = make_passer(x, y, offset, w, NULL, control$threads),
                         rows = local_rows(x, y, w), retry = TRUE) {
  top <- mean_top(y)
  # control$maxit bounds the iterations of a run over all its grids.
  run <- function(beta, alpha, g, source) {
    rebuilds <- 0L
    used <- 0L
    repeat {
      ctl <- control
      ctl$maxit <- control$maxit - used
      fit <- robust_newton(x, y, offset, w, beta, alpha, g, ctl, hold, leave = is.null(grid),
                           mean_top = top, passer = passer, rows = rows)
      if (!fit$converged && !hold && fit$status %in% profile_statuses) {
        pr <- profile_root(x, y, offset, w, fit, g, ctl, passer, rows)
        if (!is.null(pr)) fit <- pr
      }
      used <- used + fit$iter
      if (!is.null(grid) || rebuilds >= 3L || used >= control$maxit ||
          !left_grid(fit, g, top) || fit$status == "collapsed") break
      g <- around_estimate_grid(fit$pass$mu, fit$alpha, control$efficiency, top,
                                control$weight)
      source <- "built"
      rebuilds <- rebuilds + 1L
      beta <- fit$beta
      alpha <- fit$alpha
    }
    fit$iter <- used
    fit$grid <- g
    fit$source <- source
    fit$rebuilds <- rebuilds
    fit
  }
  first <- if (is.null(grid)) fit_grid(control, st$mu, st$alpha, top) else
    list(grid = grid, source = "given")
  fit <- run(st$beta, st$alpha, first$grid, first$source)
  # The iteration limit is the caller's: a run that reached it is not tried
  # again; nor is a run from the second try's own start.
  if (retry && !fit$converged && !hold && fit$status != "maxit" && !poisson_started(st)) {
    if (is.null(st$poisson)) {
      sub <- subsample_rows(w, control$subsample)
      st$poisson <- robust_poisson(x[sub, , drop = FALSE], y[sub], offset[sub], w[sub])
    }
    again <- run(st$poisson, 0, first$grid, first$source)
    if (again$converged || (!identical(fit$status, "collapsed") && again$crit < fit$crit) ||
        (identical(fit$status, "collapsed") && !identical(again$status, "collapsed"))) {
      again$rebuilds <- again$rebuilds + fit$rebuilds
      fit <- again
    }
  }
  fit
}

# Whether a start is the robust Poisson start at the Poisson limit, from
# which the second try of fit_on_grids() would repeat the first run step for
# step (the start of a fit on at most control$subsample rows, when the
# moment estimate of alpha is 0).
poisson_started <- function(st) {
  !is.null(st$poisson) && st$alpha <= 0 && identical(st$beta, st$poisson)
}

# ---- the start -------------------------------------------------------------

# The robust start: on a systematic subsample (no random numbers are drawn),
# a Huber-weighted Poisson fit for beta and a trimmed moment estimate of
# alpha, then the robust negative binomial fit itself, whose result starts
# the fit on all observations. The start of a maximum-likelihood fit would
# not do: its dispersion, inflated by the outliers, masks them. A start
# given by the caller is used as it is (with the moment estimate of alpha
# when it holds only coefficients). `poisson` keeps the Poisson start's
# coefficients for a second try (NULL with a caller's start: made when
# needed), and `mu` the start's means on all observations.
robust_start <- function(x, y, offset, w, start, control, grid) {
  n <- nrow(x)
  if (!is.null(start) && !is.na(start$alpha)) {
    mu <- exp(linear_predictor(x, start$beta) + offset)
    return(list(beta = start$beta, alpha = start$alpha, mu = mu, poisson = NULL))
  }
  sub <- subsample_rows(w, control$subsample)
  st <- subsample_start(x[sub, , drop = FALSE], y[sub], offset[sub], w[sub], start, control,
                        grid, length(sub) < n)
  st$mu <- exp(linear_predictor(x, st$beta) + offset)
  st
}

# The start from the subsample (xs, ys, os, ws); the robust fit on it only
# when it is a part of the rows (`part`).
subsample_start <- function(xs, ys, os, ws, start, control, grid, part) {
  beta <- if (!is.null(start)) start$beta else robust_poisson(xs, ys, os, ws)
  poisson <- beta
  mus <- exp(drop(xs %*% beta) + os)
  alpha <- moment_alpha(ys, mus, ncol(xs))
  if (part) {
    g <- if (is.null(grid)) fit_grid(control, mus, alpha, mean_top(ys))$grid else grid
    quiet <- control
    quiet$trace <- 0L
    fit <- robust_newton(xs, ys, os, ws, beta, alpha, g, quiet)
    if (fit$converged && all(is.finite(fit$beta)) && is.finite(fit$alpha) &&
        fit$alpha <= g$ahi) {
      beta <- fit$beta
      alpha <- fit$alpha
    }
  }
  list(beta = beta, alpha = alpha, poisson = poisson)
}

# The weighted least-squares coefficients of z on x with weights ww: from
# the Cholesky factor of X'WX (a third of the work of a QR decomposition of
# the design), by lm.wfit() when a column is left with less than 1e-8 of
# its weighted square beside the others (then the cross-products are too
# ill-conditioned to be squared). Coefficients it cannot estimate are 0.
weighted_ls <- function(x, z, ww) {
  xw <- x * sqrt(ww)
  xtx <- crossprod(xw)
  r <- if (all(is.finite(xtx)) && all(diag(xtx) > 0)) {
    tryCatch(chol(xtx), error = function(e) NULL)
  }
  if (!is.null(r) && all(diag(r)^2 > 1e-8 * diag(xtx))) {
    b <- backsolve(r, forwardsolve(r, crossprod(xw, sqrt(ww) * z), upper.tri = TRUE,
                                   transpose = TRUE))
    b <- stats::setNames(drop(b), colnames(x))
    if (all(is.finite(b))) return(b)
  }
  b <- stats::lm.wfit(x, z, ww)$coefficients
  b[is.na(b)] <- 0
  b
}

# x beta without the row names: drop() would spell out every name (a second
# at 2e6 rows, in which no interrupt is seen) and unname(x) copy the design.
linear_predictor <- function(x, beta) as.vector(x %*% beta)

# At most m rows of positive weight, evenly spread over them.
subsample_rows <- function(w, m) {
  pos <- which(w > 0)
  pos[unique(round(seq(1, length(pos), length.out = min(length(pos), m))))]
}

# A Huber-weighted quasi-likelihood fit of the log-linear mean with the
# negative binomial variance mu (1 + a mu), by iteratively reweighted least
# squares, with the offset exactly: weights min(1, 1.345 / |r|) on the
# Pearson residuals r = (y - mu) / sqrt(mu (1 + a mu)), a the trimmed moment
# estimate of the dispersion at the current means (0 for Poisson counts:
# then a Huber-weighted Poisson fit), from the least-squares fit of
# log(y + 0.5) - offset. The variance function gives the residuals their
# scale: with the Poisson variance and a scale estimated from the residuals
# (their median absolute value, near 0 when most counts are 0), the counts
# above the mode of strongly over-dispersed data would all look like
# outliers, and the start would put the means far too low. Each step is
# one weighted least-squares solve, so the start costs a few decompositions
# of the subsample's design whatever the number of columns.
robust_poisson <- function(x, y, offset, w, maxit = 15L) {
  p <- ncol(x)
  beta <- weighted_ls(x, log(y + 0.5) - offset, w)
  eta <- drop(x %*% beta)
  used <- w > 0
  for (it in seq_len(maxit)) {
    mu <- exp(pmin(eta + offset, 700))
    a <- if (it == 1L) 0 else moment_alpha(y[used], mu[used], p)
    v <- mu * (1 + a * mu)
    r <- (y - mu) / sqrt(v)
    hw <- pmin(1, 1.345 / abs(r))
    hw[!is.finite(hw)] <- 1
    z <- eta + (y - mu) / mu
    ww <- w * hw * (mu * mu / v)
    ok <- is.finite(z) & is.finite(ww)
    ww[!ok] <- 0
    z[!ok] <- 0
    b <- weighted_ls(x, z, ww)
    eta_new <- drop(x %*% b)
    # Half steps while the new predictors overflow.
    for (h in seq_len(20L)) {
      if (all(is.finite(eta_new)) && max(eta_new + offset) < 700) break
      b <- (b + beta) / 2
      eta_new <- drop(x %*% b)
    }
    # The reweighting converges linearly; a start needs no more than two
    # digits of the linear predictors: the robust fit takes it from there.
    done <- max(abs(eta_new - eta)) < 1e-2
    beta <- b
    eta <- eta_new
    if (done) break
  }
  unname(beta)
}

# ((y - mu)^2 - y) / mu^2 has mean alpha at the model; its 10% trimmed mean
# over the observations of the larger half of the means, clamped to
# [0, 10], is a start that gross outliers cannot move far. Counts that are
# Poisson or less dispersed start at the Poisson limit 0. Fitted means
# absorb p of the n squared residuals' worth of spread, which the factor
# n / (n - p) gives back (many coefficients on few observations would
# otherwise start alpha far too low).
moment_alpha <- function(y, mu, p = 0L) {
  n <- length(y)
  big <- mu >= stats::median(mu)
  t <- ((y - mu)^2 * (n / max(n - p, 1)) - y) / mu^2
  a <- mean(t[big], trim = 0.1)
  if (!is.finite(a)) a <- 0.5
  min(max(a, 0), 10)
}

# ---- the iteration -----------------------------------------------------------

# The share of the observations' weight that a bounded-influence estimate
# keeps: below it the robustness weights have collapsed (every observation
# down-weighted to nothing, where every equation is trivially 0) and the
# root is not an estimate.
collapse_share <- 0.2

# The weighted mean of the robustness weights, sum w W / sum w.
weight_share <- function(pass) pass$wsum / pass$wtotal

# Whether a pass has collapsed: the weights (see collapse_share), or means
# that have left the scale of the counts (all of them vanishing).
collapsed_pass <- function(pass, ybar) {
  share <- weight_share(pass)
  !is.finite(share) || share < collapse_share || !(pass$mu_range[2L] > 1e-3 * ybar)
}

# The spread of each equation's terms, from the diagonal of the meat.
pass_spread <- function(pass, floor) sqrt(pmax(diag(pass$meat), 0) + floor^2)

# Joint Newton iteration on (beta, alpha) with the exact Jacobian and a line
# search. alpha stays at or above the grid's lowest dispersion (0, the
# Poisson limit, on every grid the package makes): where its equation is
# negative there, it is held and beta solved alone; once the equation asks
# for a larger dispersion it is free again. Steps that would raise alpha by
# more than a factor e^2 (plus a small absolute amount, so that it can leave
# 0) are shortened. A step is halved until the merit, the squared equations
# divided by the spread of their terms at the current iterate, decreases
# without a collapse of the weights (a candidate that keeps less than half
# of the current weight share, or less than collapse_share, is refused):
# the trivial root, where every weight vanishes, attracts the merit. With
# `hold`, alpha stays at its lowest value whatever its equation says.
robust_newton <- function(x, y, offset, w, beta, alpha, grid, control, hold = FALSE,
                          leave = FALSE, mean_top = Inf,
                          passer = make_passer(x, y, offset, w, NULL, control$threads),
                          rows = local_rows(x, y, w), hold_at = NULL) {
  p <- rows$p
  lower <- alpha_lower(grid)
  # `hold_at`: alpha held there, the coefficients solved alone.
  if (!is.null(hold_at)) {
    lower <- hold_at
    hold <- TRUE
  }
  beta_only <- seq_len(p)
  # The merit: the squared standardised equations, where at the lowest
  # dispersion the dispersion's equation counts only when it asks for more
  # (it is an inequality there), and not at all when alpha is held.
  merit_of <- function(std, alpha) {
    m <- sum(std[beta_only]^2)
    if (hold) return(m)
    sa <- std[p + 1L]
    m + if (alpha <= lower) max(sa, 0)^2 else sa^2
  }
  # The iteration needs only the sums, the Jacobian and the meat (whose
  # diagonal gives the spreads); the rows come from the last pass. With many
  # coefficients the trial points of a line search are passes of the sums
  # alone, and the point taken gets its Jacobian from one more pass.
  lean <- p >= lean_trial_columns
  eval_pass <- function(beta, alpha, jacobian = TRUE) {
    passer(beta, alpha, grid, jacobian = jacobian || !lean)
  }
  completed <- function(pass, beta, alpha) {
    if (is.null(pass$jacobian)) eval_pass(beta, alpha) else pass
  }
  # A trial point the iteration may move to: finite equations, and no
  # collapse of the weights (nor the loss of half of the weight share).
  acceptable <- function(cand, share) {
    !is.null(cand) && all(is.finite(cand$sum)) &&
      weight_share(cand) >= min(share / 2, collapse_share) && !collapsed_pass(cand, ybar)
  }
  # A floor for the spread of each equation's terms, so that a coefficient
  # whose observations all have means going to 0 (a level with only zero
  # counts) is seen to converge as glm sees it: its equation becomes
  # negligible beside the typical size of a term.
  ybar <- rows_ybar(rows)
  n_used <- rows$n_used
  spread_floor <- 1e-6 * sqrt(c(rows$wxx, rows$wsum) * ybar)
  a_unit <- alpha_unit(ybar)
  alpha <- if (hold) lower else max(alpha, lower)
  pass <- eval_pass(beta, alpha)
  # A start whose dispersion its own coefficients reject (its standardised
  # equation beyond 2) first gets the root of that equation alone: far from
  # it every observation looks like an outlier (or none does), and the joint
  # step means little.
  if (!hold && all(is.finite(pass$sum))) {
    spread <- pass_spread(pass, spread_floor)
    if (abs(pass$sum[p + 1L] / spread[p + 1L]) > 2 && !(alpha <= lower && pass$sum[p + 1L] < 0)) {
      root <- dispersion_root(eval_pass, beta, alpha, pass, lower, grid$ahi, a_unit)
      if (!is.null(root) && !collapsed_pass(root$pass, ybar)) {
        alpha <- root$alpha
        pass <- completed(root$pass, beta, alpha)
      }
    }
  }
  held <- hold || (alpha <= lower && pass$sum[p + 1L] <= 0)
  status <- "maxit"
  converged <- FALSE
  iter <- 0L
  crit <- Inf
  rescues <- 0L
  merits <- numeric()
  # With alpha held, where the coefficients' objective is not concave or
  # Newton's iteration on the merit fails, they climb the objective instead
  # (climb_step()): `best` is the smallest largest equation of the climb,
  # `climbs` its steps since.
  climbing <- FALSE
  best <- Inf
  climbs <- 0L
  for (it in seq_len(control$maxit)) {
    est <- if (held) seq_len(p) else seq_len(p + 1L)
    if (!all(is.finite(pass$sum))) {
      status <- "non-finite equations"
      break
    }
    spread <- pass_spread(pass, spread_floor)
    std <- pass$sum / spread
    crit <- max(abs(std[est]))
    if (control$trace > 0L) {
      cat(sprintf("nb_robust: iteration %d, alpha %.6g, largest standardised equation %.3g\n",
                  iter, alpha, crit))
    }
    if (crit < control$tol) {
      converged <- TRUE
      status <- "converged"
      break
    }
    iter <- it
    # With alpha held, where the objective of the coefficients is not
    # concave Newton's step need not climb it, and the iteration on the
    # merit can crawl to a point that is no root: the coefficients climb.
    if (held && !climbing && !concave_pass(pass, p)) {
      if (control$trace > 1L) cat("nb_robust:   the coefficients climb their objective\n")
      climbing <- TRUE
      best <- crit
      climbs <- 0L
    }
    if (climbing) {
      # The climb has stalled when its best largest equation has not halved
      # in climb_window steps.
      if (crit < best / 2) {
        best <- crit
        climbs <- 0L
      }
      climbs <- climbs + 1L
      up <- if (climbs > climb_window) NULL else
        climb_step(eval_pass, completed, acceptable, pass, beta, alpha, rows)
      if (is.null(up)) {
        status <- "stalled"
        break
      }
      if (control$trace > 1L) {
        cat(sprintf("nb_robust:   climb, %d directions curving up, step length %g\n", up$upward,
                    up$t))
      }
      beta <- up$beta
      pass <- up$pass
      held <- hold || (alpha <= lower && pass$sum[p + 1L] <= 0)
      # Should alpha's equation ask for more, a joint step from here is
      # Newton's on equations whose coefficients' part is not concave, which
      # can lead back to the limit and round again: the run ends for the
      # profile of alpha's equation (profile_root()), whose held solves climb.
      if (!held) {
        status <- "not concave"
        break
      }
      next
    }
    step <- scaled_solve(pass$jacobian[est, est, drop = FALSE], -pass$sum[est], spread[est])
    if (is.null(step) || !all(is.finite(step))) {
      status <- "singular Jacobian"
      break
    }
    if (held) step <- c(step, 0)
    cap <- alpha * exp(2) + a_unit
    if (alpha + step[p + 1L] > cap) step <- step * ((cap - alpha) / step[p + 1L])
    # Nor may a step move a linear predictor by more than 3 (a factor of 20
    # in its mean): far from the root the linearisation means nothing.
    move <- rows$move(step[beta_only])
    if (is.finite(move) && move > 3) step <- step * (3 / move)
    merit <- merit_of(std, alpha)
    # A run whose merit has not halved in ten iterations has stalled.
    merits <- c(merits, merit)
    stalled <- length(merits) > 10L && merit > 0.5 * merits[length(merits) - 10L]
    share <- weight_share(pass)
    accepted <- FALSE
    t <- 1
    for (h in if (stalled) integer() else 0:30) {
      b_new <- beta + t * step[beta_only]
      a_new <- alpha + t * step[p + 1L]
      hit <- a_new <= lower
      if (hit) a_new <- lower
      cand <- tryCatch(eval_pass(b_new, a_new, jacobian = h == 0L), error = function(e) NULL)
      if (acceptable(cand, share) && merit_of(cand$sum / spread, a_new) < merit) {
        accepted <- TRUE
        break
      }
      t <- t / 2
    }
    if (!accepted && held) {
      # With alpha held the equations are the gradient of an objective in
      # the coefficients: where the merit will not fall, they climb it.
      if (control$trace > 1L) cat("nb_robust:   the coefficients climb their objective\n")
      climbing <- TRUE
      best <- crit
      climbs <- 0L
      next
    }
    if (stalled) {
      status <- "stalled"
      break
    }
    if (!accepted && !hold && rescues < 3L) {
      # The joint step found nothing better: the dispersion's equation is
      # solved alone at the current coefficients, from a bracket, and the
      # joint iteration goes on from there.
      rescues <- rescues + 1L
      root <- dispersion_root(eval_pass, beta, alpha, pass, lower, grid$ahi, a_unit)
      if (!is.null(root) && root$alpha != alpha && !collapsed_pass(root$pass, ybar)) {
        if (control$trace > 1L) cat(sprintf("nb_robust:   alpha alone: %.6g\n", root$alpha))
        alpha <- root$alpha
        pass <- completed(root$pass, beta, alpha)
        held <- alpha <= lower && pass$sum[p + 1L] <= 0
        next
      }
    }
    if (!accepted) {
      status <- "no decrease of the equations"
      break
    }
    if (control$trace > 1L) cat(sprintf("nb_robust:   step length %g\n", t))
    beta <- b_new
    alpha <- a_new
    pass <- completed(cand, beta, alpha)
    held <- hold || (alpha <= lower && pass$sum[p + 1L] <= 0)
    # On a grid of the fit's own, an iterate beyond the grid ends the run so
    # that a grid around it is made: beyond its axes the terms are the
    # edge's, and the equations those of another estimator.
    if (leave && (alpha > grid$ahi * (1 + 1e-8) ||
                  (grid$mhi < mean_top && pass$outside[["mu_above"]] > 0.01 * n_used))) {
      status <- "left the grid"
      break
    }
  }
  if (converged && collapsed_pass(pass, ybar)) {
    converged <- FALSE
    status <- "collapsed"
  }
  # The rows of every observation and the meat of the sandwich, from one
  # more pass.
  pass <- passer(beta, alpha, grid, rows = TRUE, sandwich = TRUE)
  list(beta = beta, alpha = alpha, pass = pass, converged = converged, iter = iter,
       status = status, at_floor = held, crit = crit, lower = lower)
}

# From this many coefficients on, the trial points of a line search are
# passes of the sums alone: the Jacobian and the meat cost O(n p^2) a pass,
# the sums O(n p), and below it the scores dominate either way.
lean_trial_columns <- 16L

# Steps of a climb without halving its largest equation, after which it has
# stalled.
climb_window <- 20L

# The smallest curvature a climb divides by, on the scale of the unit
# diagonal of climb_matrix().
climb_floor <- 1e-3

# One step of the coefficients up the objective whose gradient their
# equations are, alpha held. Each observation's term is a function of its
# linear predictor times x_i, so at fixed alpha the equations F(beta) are
# the gradient of Phi(beta) = sum_i G_i(x_i' beta), with G_i' the term's
# factor of x_i, and their Jacobian H is symmetric. Where the weight clips
# rows of high leverage, H need not be negative definite, and Newton's
# iteration on the merit |F|^2 can end at a local minimum of |F| that is no
# root. A climb of Phi does not. In the scaling S of climb_matrix(), where
# -S^-1 H S^-1 = V L V' has a Cholesky factor the step is Newton's; where
# it has not, the step is V |L|^-1 V' S^-1 F / S with |L| the curvatures'
# magnitudes, at least climb_floor (Newton's along the directions where Phi
# curves down, away from the stationary point along those where it curves
# up: the saddle-free Newton step of Dauphin et al. 2014), so that F'd > 0
# either way. The step (no move of a linear predictor beyond 3) is halved
# until the slope of Phi along it at the new point, F(beta + t d)'d, is at
# least -1/2 of its slope at t = 0 (for Phi quadratic along d: t at most 1.5
# times its maximiser, a gain in Phi), at an acceptable() point. NULL when
# no step is found; else the new point, its pass, the number of directions
# of upward curvature and the step length. Measured on wide designs
# (bench/mc-wide.R), a damped Cholesky step (-H + lambda S^2) d = F instead
# needed about twice the iterations at 1000 columns and stalled more often.
climb_step <- function(eval_pass, completed, acceptable, pass, beta, alpha, rows) {
  b <- seq_len(rows$p)
  f <- pass$sum[b]
  m <- climb_matrix(pass, rows$p)
  if (is.null(m)) return(NULL)
  sc <- m$scale
  ch <- cholesky_or_null(m$hs)
  if (!is.null(ch)) {
    upward <- 0L
    d <- backsolve(ch, backsolve(ch, f / sc, transpose = TRUE)) / sc
  } else {
    e <- tryCatch(eigen(m$hs, symmetric = TRUE), error = function(e) NULL)
    if (is.null(e) || !all(is.finite(e$values))) return(NULL)
    upward <- sum(e$values < 0)
    d <- drop(e$vectors %*% (crossprod(e$vectors, f / sc) /
                               pmax(abs(e$values), climb_floor))) / sc
  }
  slope <- sum(f * d)
  if (!is.finite(slope) || !(slope > 0)) return(NULL)
  move <- rows$move(d)
  if (is.finite(move) && move > 3) d <- d * (3 / move)
  share <- weight_share(pass)
  t <- 1
  for (k in 0:30) {
    b_new <- beta + t * d
    cand <- tryCatch(eval_pass(b_new, alpha, jacobian = k == 0L), error = function(e) NULL)
    if (acceptable(cand, share) && sum(cand$sum[b] * d) >= -0.5 * slope) {
      return(list(beta = b_new, pass = completed(cand, b_new, alpha), upward = upward, t = t))
    }
    t <- t / 2
  }
  NULL
}

# -H, the negated Jacobian of the coefficients' equations (symmetric up to
# rounding), scaled to a unit diagonal where it has one: list(hs, scale),
# NULL when it is not finite.
climb_matrix <- function(pass, p) {
  b <- seq_len(p)
  h <- -pass$jacobian[b, b, drop = FALSE]
  h <- (h + t(h)) / 2
  dh <- abs(diag(h))
  sc <- sqrt(pmax(dh, 1e-12 * max(dh), .Machine$double.xmin))
  if (!all(is.finite(h)) || !all(is.finite(sc))) return(NULL)
  list(hs = h / outer(sc, sc), scale = sc)
}

cholesky_or_null <- function(a) tryCatch(chol(a), error = function(e) NULL)

# Whether the coefficients' objective is concave at a pass (-H has a
# Cholesky factor): there Newton's step climbs it.
concave_pass <- function(pass, p) {
  m <- climb_matrix(pass, p)
  !is.null(m) && !is.null(cholesky_or_null(m$hs))
}

# The statuses of a joint iteration that the profile of the dispersion's
# equation may rescue.
profile_statuses <- c("stalled", "no decrease of the equations", "singular Jacobian",
                      "not concave")

# The root by the profile of the dispersion's equation: the coefficients
# solved with alpha held, and alpha moved to where its equation at those
# coefficients changes sign (steps of a factor 1.25 from the iterate, by at
# least an eighth of alpha_unit(), until it does, then regula falsi:
# bracket_root()). The joint iteration
# stalls where its Jacobian is nearly singular, on a ridge of the merit
# between roots that nearly meet; the profile crosses it. The root found is
# the joint one: its coefficients' equations hold to tol, and so does the
# dispersion's. NULL when no sign change is found, an inner solve fails or
# the weights collapse; the lowest dispersion itself when the equation is
# negative there (the Poisson limit).
profile_root <- function(x, y, offset, w, fit, grid, control, passer, rows) {
  inner <- control
  inner$trace <- 0L
  lower <- alpha_lower(grid)
  ybar <- rows_ybar(rows)
  a_unit <- alpha_unit(ybar)
  beta <- fit$beta
  iter <- fit$iter
  at <- function(a) {
    r <- robust_newton(x, y, offset, w, beta, a, grid, inner, passer = passer, rows = rows,
                       hold_at = a)
    iter <<- iter + r$iter
    if (!r$converged || collapsed_pass(r$pass, ybar)) return(NULL)
    beta <<- r$beta
    q <- length(r$pass$sum)
    r$g <- r$pass$sum[q] / sqrt(max(r$pass$meat[q, q], .Machine$double.xmin))
    r
  }
  done <- function(r) {
    r$converged <- TRUE
    r$status <- "converged"
    r$at_floor <- r$alpha <= lower
    r$lower <- lower
    r$iter <- iter
    r$crit <- max(r$crit, if (r$at_floor) 0 else abs(r$g))
    r
  }
  ra <- at(max(fit$alpha, lower))
  if (is.null(ra)) return(NULL)
  if (abs(ra$g) < control$tol || (ra$alpha <= lower && ra$g <= 0)) return(done(ra))
  profile <- function(a) {
    v <- at(a)
    if (is.null(v)) NULL else list(f = v$g, value = v)
  }
  r <- bracket_root(profile, ra$alpha, ra$g, lower, grid$ahi,
                    up = function(b) max(b * 1.25, b + a_unit / 8),
                    down = function(b) {
                      d <- min(b / 1.25, b - a_unit / 8)
                      if (d < lower + 1e-8) lower else d
                    },
                    close = function(fm, a, b, m) {
                      abs(fm) < control$tol || abs(b - a) <= 1e-12 * m
                    })
  if (is.null(r) || !r$closed) return(NULL)
  done(r$value)
}

# The mean count of the rows (at least 1e-3), the scale of the floors of the
# iteration.
rows_ybar <- function(rows) max(rows$wy / rows$wsum, 1e-3)

# An increase of alpha from near 0 by up to this much is always allowed: a
# dispersion whose share of the variance at the mean count is about a half.
alpha_unit <- function(ybar) 0.5 / max(ybar, 1)

# What the iteration needs of the rows besides the passes: the number of
# coefficients, sum w y, sum w, sum w x_j^2 for each column, the number of
# rows of positive weight, and the largest change |x' step| of a linear
# predictor. Here from rows in this process; cluster_rows() gathers them
# from the workers.
local_rows <- function(x, y, w) {
  list(p = ncol(x), wy = sum(w * y), wsum = sum(w), n_used = sum(w > 0),
       wxx = column_sums(x, function(v) (w * v) * v),
       move = function(step) max(abs(x %*% step)))
}

# The root in alpha of the dispersion's equation at fixed coefficients: from
# the current alpha the equation's sign says which way to go; steps double
# (from a_unit upwards, or quarter towards the lowest dispersion) until the
# sign changes, then regula falsi narrows the bracket (bracket_root()). NULL
# when no sign change is found within [lower, upper]; the lowest dispersion
# itself when the equation is negative there.
dispersion_root <- function(eval_pass, beta, alpha, pass, lower, upper, a_unit) {
  q <- length(pass$sum)
  fa <- pass$sum[q]
  if (!is.finite(fa) || fa == 0) return(NULL)
  at <- function(b) {
    pb <- tryCatch(eval_pass(beta, b, jacobian = FALSE), error = function(e) NULL)
    if (is.null(pb) || !is.finite(pb$sum[q])) NULL else list(f = pb$sum[q], value = pb)
  }
  r <- bracket_root(at, alpha, fa, lower, upper,
                    up = function(b) min(max(2 * b, b + a_unit), upper),
                    down = function(b) if (b / 4 > lower + a_unit / 1e6) b / 4 else lower,
                    close = function(fm, a, b, m) {
                      fm == 0 || abs(b - a) <= 1e-6 * max(abs(m), a_unit * 1e-6)
                    })
  if (is.null(r)) NULL else list(alpha = r$alpha, pass = r$value)
}

# The root of an equation in alpha that falls through 0 at its roots, from
# `a` where it is fa != 0: steps up(a) while it is positive, down(a) while
# it is negative (down() stops at `lower`), until the sign changes; then the
# Illinois variant of regula falsi narrows the bracket until close(f, a, b,
# m) holds at its new point m (60 steps at most: `closed` says whether it
# did). at(alpha) gives list(f, value), NULL where it cannot be evaluated.
# NULL when an evaluation fails or no sign change lies within [lower,
# upper]; the point at `lower` when the equation is negative there.
bracket_root <- function(at, a, fa, lower, upper, up, down, close) {
  b <- a
  fb <- fa
  for (k in seq_len(40L)) {
    b <- if (fa > 0) up(a) else down(a)
    if (b > upper) return(NULL)
    vb <- at(b)
    if (is.null(vb)) return(NULL)
    fb <- vb$f
    if (sign(fb) != sign(fa)) break
    if (fa < 0 && b <= lower) return(list(alpha = b, value = vb$value, closed = TRUE))
    if (fa > 0 && b >= upper) return(NULL)
    a <- b
    fa <- fb
  }
  if (sign(fb) == sign(fa)) return(NULL)
  side <- 0L
  for (k in seq_len(60L)) {
    m <- (a * fb - b * fa) / (fb - fa)
    if (!is.finite(m) || m <= min(a, b) || m >= max(a, b)) m <- (a + b) / 2
    vm <- at(m)
    if (is.null(vm)) return(NULL)
    fm <- vm$f
    if (close(fm, a, b, m)) return(list(alpha = m, value = vm$value, closed = TRUE))
    if (sign(fm) == sign(fb)) {
      b <- m
      fb <- fm
      if (side == 1L) fa <- fa / 2
      side <- 1L
    } else {
      a <- m
      fa <- fm
      if (side == -1L) fb <- fb / 2
      side <- -1L
    }
  }
  list(alpha = m, value = vm$value, closed = FALSE)
}

# The warnings of a fit: no convergence, a collapse of the weights, the
# dispersion at the Poisson limit or held at the lower edge of a grid given
# without it.
report_fit <- function(fit) {
  if (identical(fit$status, "collapsed")) {
    warning(fit_warning(paste0(
      "the robust fit ran to a root where the robustness weights have collapsed (mean weight ",
      sprintf("%.2g", weight_share(fit$pass)), "): it is not an estimate"),
      c("nb_robust_collapse", "nb_robust_convergence")))
  } else if (!fit$converged) {
    warning(fit_warning(sprintf("the robust fit did not converge (%s after %d iterations)",
                                fit$status, fit$iter), "nb_robust_convergence"))
  }
  if (fit$at_floor && fit$lower == 0 && fit$pass$sum[length(fit$pass$sum)] <= 0) {
    warning(fit_warning(paste0(
      "the dispersion is estimated at the Poisson limit (alpha = 0, theta = Inf): the counts are ",
      "not over-dispersed and the coefficients solve the robust Poisson equations"),
      c("nb_robust_poisson_limit", "nb_robust_alpha_edge")))
  } else if (fit$at_floor && fit$lower > 0) {
    warning(fit_warning(sprintf(paste0("the dispersion is held at the lower edge of the given ",
                                       "correction grid (alpha = %g), which does not reach the ",
                                       "Poisson limit 0"), fit$alpha), "nb_robust_alpha_edge"))
  }
}

# The Newton step with the rows standardised by the spread of their terms and
# the columns by their norms: a coefficient whose means have all but vanished
# (a level with only zero counts) leaves a tiny column that would make the
# unscaled matrix look singular.
scaled_solve <- function(j, rhs, spread) {
  js <- j / spread
  cs <- sqrt(colSums(js * js))
  if (!all(is.finite(cs)) || any(cs == 0)) return(NULL)
  u <- tryCatch(solve(sweep(js, 2L, cs, "/"), rhs / spread), error = function(e) NULL)
  if (is.null(u)) return(NULL)
  u / cs
}

# J^-1 through the same scaling, D_c^-1 (D_r^-1 J D_c^-1)^-1 D_r^-1.
scaled_inverse <- function(j, spread) {
  spread[!(spread > 0)] <- 1
  js <- j / spread
  cs <- sqrt(colSums(js * js))
  if (!all(is.finite(cs)) || any(cs == 0)) return(NULL)
  u <- tryCatch(solve(sweep(js, 2L, cs, "/")), error = function(e) NULL)
  if (is.null(u)) return(NULL)
  sweep(u / cs, 2L, spread, "/")
}

# Columns whose weighted mean of the fitted means, among the observations
# where the column is not zero, is below 1e-10 times the mean count.
separated_columns <- function(x, w, mu, y) {
  ybar <- sum(w * y) / sum(w)
  # The share of a column is a weighted mean of the means of rows of
  # positive weight: none is below the threshold when no such mean is.
  if (!may_separate(mu, w, ybar)) return(logical(ncol(x)))
  sums <- separated_sums(x, w, mu)
  share <- sums[, 1L] / sums[, 2L]
  c(share < 1e-10 * max(ybar, 1e-300), FALSE)[seq_len(ncol(x))]
}

# Whether some column may be separated: a mean of a row of positive weight
# below 1e-10 times the mean count.
may_separate <- function(mu, w, ybar) {
  low <- if (all(w > 0)) min(mu) else min(mu[w > 0])
  !(low >= 1e-10 * max(ybar, 1e-300))
}

# |x|' (w mu, w) over blocks of rows: no n x p temporary.
separated_sums <- function(x, w, mu) {
  n <- nrow(x)
  sums <- matrix(0, ncol(x), 2L)
  for (lo in seq(1, n, by = 65536)[n > 0]) {
    at <- seq.int(lo, min(n, lo + 65535))
    wa <- w[at]
    sums <- sums + crossprod(abs(x[at, , drop = FALSE]), cbind(wa * mu[at], wa))
  }
  sums
}

# colSums(f(x)) a column at a time: n-long temporaries instead of n x p ones.
column_sums <- function(x, f) vapply(seq_len(ncol(x)), function(j) sum(f(x[, j])), 0)
