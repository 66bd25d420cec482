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
# (beta, log alpha) jointly, with the exact Jacobian of one native pass,
# converges in a few steps. log alpha keeps the dispersion positive. A step
# is halved until the merit, the squared norm of the equations standardised
# by the spread of their terms, decreases.
#
# The covariance is the sandwich J^-1 B J^-T, J the Jacobian in (beta, alpha)
# and B = sum_i psi_i psi_i'.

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
  if (!is.null(grid)) check_any_grid(grid)
  if (!is.null(cluster)) check_cluster(cluster)
  storage.mode(x) <- "double"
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
  qx <- qr(if (all(used)) x else x[used, , drop = FALSE])
  rank <- qx$rank
  keep <- sort(qx$pivot[seq_len(rank)])
  rm(qx)
  xr <- if (rank == ncol(x)) x else x[, keep, drop = FALSE]
  p <- ncol(xr)

  if (!is.null(start)) start <- check_start(start, ncol(x), keep)
  xw <- x_weights(control$xweights, xr, used)
  w <- weights * xw
  # The passes over all the rows: here, or on the workers of a cluster,
  # which are sent their rows once.
  passer <- if (is.null(cluster)) make_passer(xr, y, offset, w, NULL, control$threads) else {
    key <- cluster_scatter(cluster, xr, y, offset, w)
    on.exit(cluster_release(cluster, key), add = TRUE)
    cluster_passer(cluster, key, control$threads)
  }

  if (!is.null(start) && !is.na(start$alpha)) {
    beta <- start$beta
    alpha <- start$alpha
  } else {
    st <- robust_start(xr, y, offset, w, start$beta, control, grid)
    beta <- st$beta
    alpha <- st$alpha
  }

  fit <- NULL
  source <- if (is.null(grid)) "default" else "given"
  mu0 <- exp(drop(xr %*% beta) + offset)
  g <- if (is.null(grid)) fit_grid(NULL, control, mu0, alpha) else grid
  rebuilds <- 0L
  repeat {
    fit <- robust_newton(xr, y, offset, w, beta, alpha, g, control, passer)
    # A grid chosen here is rebuilt around the estimate when the dispersion
    # has left it; the tables continued beyond their range would give other
    # equations from those of the target efficiency.
    # Held at the lower edge of a grid built here, the dispersion may lie
    # lower still: a grid reaching further down is tried.
    leaves <- fit$alpha > g$ahi * (1 + 1e-8) || fit$alpha < g$alo * (1 - 1e-8) ||
      (fit$at_floor && g$alo > default_correction_grid()$alo * (1 + 1e-8))
    if (!is.null(grid) || !leaves || rebuilds >= 2L || !fit$converged) break
    g2 <- fit_grid(g, control, fit$pass$mu, fit$alpha)
    if (identical(g2, g)) break
    g <- g2
    source <- "built"
    rebuilds <- rebuilds + 1L
    beta <- fit$beta
    alpha <- fit$alpha
  }

  # The sandwich in (beta, alpha); at the dispersion floor alpha is not
  # estimated and only the beta block is formed.
  pass <- fit$pass
  psi <- pass$psi
  jac <- pass$jacobian
  est <- if (fit$at_floor) seq_len(p) else seq_len(p + 1L)
  bread_inv <- scaled_inverse(jac[est, est, drop = FALSE],
                              sqrt(colSums(psi[, est, drop = FALSE]^2)))
  meat <- crossprod(psi[, est, drop = FALSE])
  cov <- matrix(NA_real_, p + 1L, p + 1L)
  if (!is.null(bread_inv)) cov[est, est] <- bread_inv %*% meat %*% t(bread_inv)
  # A coefficient whose observations all have means that have vanished (a
  # level with only zero counts) heads for minus infinity. The empirical meat
  # sees only zero counts there and would call it precise; it is not
  # estimable, and its variance is infinite.
  gone <- separated_columns(xr, w, pass$mu, y)
  if (any(gone)) {
    cov[gone, ] <- 0
    cov[, gone] <- 0
    cov[cbind(which(gone), which(gone))] <- Inf
  }
  dimnames(cov) <- list(c(colnames(xr), "alpha"), c(colnames(xr), "alpha"))

  coef <- stats::setNames(rep(NA_real_, ncol(x)), xnames)
  coef[keep] <- fit$beta
  alpha <- fit$alpha
  se_alpha <- sqrt(cov[p + 1L, p + 1L])
  obs <- rownames(x)
  mu <- stats::setNames(pass$mu, obs)
  eta <- stats::setNames(pass$eta, obs)
  rw <- stats::setNames(pass$weights, obs)

  if (!fit$converged) {
    warning(fit_warning(sprintf("the robust fit did not converge (%s after %d iterations)",
                                fit$status, fit$iter), "nb_robust_convergence"))
  }
  if (fit$at_floor) {
    warning(fit_warning(sprintf(paste0("the dispersion is at the lower edge of the correction ",
                                       "grid (alpha = %g): the counts are close to Poisson"),
                                alpha), "nb_robust_alpha_edge"))
  }

  list(coefficients = coef, alpha = alpha, theta = 1 / alpha, SE.alpha = se_alpha,
       SE.theta = se_alpha / alpha^2, vcov = cov, fitted.values = mu,
       linear.predictors = eta, residuals = (y - mu) / mu, y = stats::setNames(y, obs),
       weights = w * rw, robustness_weights = rw, prior.weights = weights, x_weights = xw,
       rank = rank,
       separated = stats::setNames(replace(logical(ncol(x)), keep, gone), xnames),
       aliased = !(seq_len(ncol(x)) %in% keep), df.residual = sum(used) - rank,
       df.null = sum(used) - 1L, converged = fit$converged, iter = fit$iter,
       status = fit$status, alpha_at_edge = fit$at_floor, equations = pass$sum,
       jacobian = jac, psi = psi, offset = offset, control = control,
       grid = g, grid_info = list(source = source, rebuilds = rebuilds,
                                  alpha_range = c(g$alo, g$ahi), mu_range = c(g$mlo, g$mhi),
                                  efficiency = control$efficiency,
                                  outside = stats::setNames(as.integer(pass$outside),
                                                     c("alpha_below", "alpha_above",
                                                       "mu_below", "mu_above"))))
}

check_fit_control <- function(control) {
  need <- names(formals(nb_robust_control))
  if (!is.list(control) || !all(need %in% names(control))) {
    stop_arg("'control' must be a list made by nb_robust_control()")
  }
  do.call(nb_robust_control, control[need])
}

# Starting coefficients (for every column of x) and, optionally, a last
# element for alpha.
check_start <- function(start, p, keep) {
  if (!is.numeric(start) || !(length(start) %in% c(p, p + 1L)) || anyNA(start) ||
      !all(is.finite(start))) {
    stop_arg("'start' must hold %d finite coefficients (and optionally alpha after them)", p)
  }
  alpha <- if (length(start) == p + 1L) start[[p + 1L]] else NA_real_
  if (!is.na(alpha) && !(alpha > 0)) stop_arg("'start' must end with a positive alpha")
  list(beta = as.double(start[keep]), alpha = alpha)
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
# would make the MCD singular.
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
  if (!any(cont)) return(rep.int(1, n))
  xc <- x[, cont, drop = FALSE]
  mcd <- robustbase::covMcd(xc[used, , drop = FALSE])
  d2 <- stats::mahalanobis(xc, mcd$center, mcd$cov)
  q <- stats::qchisq(0.975, ncol(xc))
  pmin(1, (q / d2)^2)
}

# The grid for the fit: the shipped one at the efficiency it was built for,
# else (or once the dispersion leaves it) one around the current estimate.
fit_grid <- function(current, control, mu, alpha) {
  default <- default_correction_grid()
  if (is.null(current) && abs(control$efficiency - default$target) < 1e-12 &&
      alpha >= default$alo && alpha <= default$ahi) {
    return(default)
  }
  around_estimate_grid(mu, alpha, control$efficiency)
}

# Means below 0.005 (where every count is 0 or 1 and the weights are 1) and
# the outer 0.1% of the others do not set the range of the grid; the means
# beyond it take the terms of its edge.
around_estimate_grid <- function(mu, alpha, efficiency) {
  mu <- mu[is.finite(mu) & mu > 0]
  if (!length(mu)) mu <- c(0.1, 100)
  m <- stats::quantile(mu, c(0.001, 0.999), names = FALSE)
  m <- c(max(m[1L], 0.005), max(m[2L], 2 * max(m[1L], 0.005)))
  finder <- get0("correction_grid_for", envir = asNamespace("vestrano"), inherits = FALSE)
  # A grid that stopped short of its refinement target is still a grid at
  # the efficiency asked for; its note is not the fit's concern.
  if (!is.null(finder)) {
    return(withCallingHandlers(finder(m, alpha, efficiency = efficiency, progress = FALSE),
                               vestrano_grid_warning = function(w) invokeRestart("muffleWarning")))
  }
  build_correction_grid(alpha_nodes = exp(seq(log(alpha / 3), log(alpha * 3), length.out = 9)),
                        mu_nodes = exp(seq(log(m[1L]), log(m[2L]), length.out = 16)),
                        efficiency = efficiency, progress = FALSE)
}

# The robust start: on a systematic subsample (no random numbers are drawn),
# a robust Poisson fit for beta and a trimmed moment estimate of alpha, then
# the robust negative binomial fit itself, whose result starts the fit on
# all observations. The start of a maximum-likelihood fit would not do: its
# dispersion, inflated by the outliers, masks them.
robust_start <- function(x, y, offset, w, beta, control, grid) {
  n <- nrow(x)
  pos <- which(w > 0)
  m <- min(length(pos), control$subsample)
  sub <- pos[unique(round(seq(1, length(pos), length.out = m)))]
  xs <- x[sub, , drop = FALSE]
  ys <- y[sub]
  os <- offset[sub]
  ws <- w[sub]
  if (is.null(beta)) beta <- robust_poisson(xs, ys, os, ws)
  mu <- exp(drop(xs %*% beta) + os)
  alpha <- moment_alpha(ys, mu)
  if (length(sub) < n) {
    g <- if (is.null(grid)) fit_grid(NULL, control, mu, alpha) else grid
    quiet <- control
    quiet$trace <- 0L
    fit <- robust_newton(xs, ys, os, ws, beta, alpha, g, quiet)
    if (all(is.finite(fit$beta)) && is.finite(fit$alpha)) {
      beta <- fit$beta
      alpha <- fit$alpha
    }
  }
  list(beta = beta, alpha = alpha)
}

# robustbase's Mallows-quasi-likelihood Poisson fit where it is installed and
# succeeds, else a Huber-weighted Poisson iteration from the Poisson fit.
robust_poisson <- function(x, y, offset, w) {
  if (requireNamespace("robustbase", quietly = TRUE)) {
    b <- tryCatch(suppressWarnings(
      stats::coef(robustbase::glmrob(y ~ 0 + x, family = stats::poisson(), offset = offset,
                                     weights = w, method = "Mqle"))),
      error = function(e) NULL)
    if (!is.null(b) && length(b) == ncol(x) && all(is.finite(b))) return(unname(b))
  }
  fit <- suppressWarnings(stats::glm.fit(x, y, weights = w, offset = offset,
                                         family = stats::poisson()))
  beta <- fit$coefficients
  beta[is.na(beta)] <- 0
  for (it in seq_len(20L)) {
    mu <- exp(drop(x %*% beta) + offset)
    r <- (y - mu) / sqrt(mu)
    s <- max(stats::mad(r, center = 0), 1e-8)
    hw <- pmin(1, 1.345 * s / abs(r))
    hw[!is.finite(hw)] <- 1
    fit <- suppressWarnings(stats::glm.fit(x, y, weights = w * hw, offset = offset,
                                           family = stats::poisson(), start = beta))
    b <- fit$coefficients
    b[is.na(b)] <- 0
    done <- max(abs(b - beta)) < 1e-6
    beta <- b
    if (done) break
  }
  unname(beta)
}

# ((y - mu)^2 - y) / mu^2 has mean alpha at the model; its 10% trimmed mean
# over the observations of the larger half of the means, clamped to
# [0.02, 10], is a start that gross outliers cannot move far.
moment_alpha <- function(y, mu) {
  big <- mu >= stats::median(mu)
  t <- ((y - mu)^2 - y) / mu^2
  a <- mean(t[big], trim = 0.1)
  if (!is.finite(a)) a <- 0.5
  min(max(a, 0.02), 10)
}

# Joint Newton iteration on (beta, log alpha) with step halving. When the
# equation of alpha stays negative at the grid's lowest dispersion (the
# counts are near Poisson), alpha is held there and beta solved alone.
robust_newton <- function(x, y, offset, w, beta, alpha, grid, control,
                          passer = make_passer(x, y, offset, w, NULL, control$threads)) {
  p <- ncol(x)
  floor_alpha <- grid$alo
  eval_pass <- function(beta, alpha) passer(beta, alpha, grid, rows = TRUE, psi = TRUE)
  # A floor for the spread of each equation's terms, so that a coefficient
  # whose observations all have means going to 0 (a level with only zero
  # counts) is seen to converge as glm sees it: its equation becomes
  # negligible beside the typical size of a term.
  ybar <- max(sum(w * y) / sum(w), 1e-3)
  spread_floor <- 1e-6 * sqrt(c(column_sums(x, function(v) (w * v) * v), sum(w)) * ybar)
  at_floor <- FALSE
  if (alpha < floor_alpha) alpha <- floor_alpha
  pass <- eval_pass(beta, alpha)
  status <- "maxit"
  converged <- FALSE
  iter <- 0L
  for (it in seq_len(control$maxit)) {
    est <- if (at_floor) seq_len(p) else seq_len(p + 1L)
    spread <- sqrt(colSums(pass$psi * pass$psi) + spread_floor^2)
    if (!all(is.finite(pass$sum))) {
      status <- "non-finite equations"
      break
    }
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
    jl <- pass$jacobian
    jl[, p + 1L] <- jl[, p + 1L] * alpha
    step <- scaled_solve(jl[est, est, drop = FALSE], -pass$sum[est], spread[est])
    if (is.null(step) || !all(is.finite(step))) {
      status <- "singular Jacobian"
      break
    }
    if (at_floor) step <- c(step, 0)
    # Long steps of log alpha are cut to a factor of e^2 per iteration.
    if (abs(step[p + 1L]) > 2) step <- step * (2 / abs(step[p + 1L]))
    merit <- sum(std[est]^2)
    accepted <- FALSE
    t <- 1
    for (h in 0:30) {
      b_new <- beta + t * step[seq_len(p)]
      a_new <- exp(log(alpha) + t * step[p + 1L])
      hit_floor <- a_new < floor_alpha
      if (hit_floor) a_new <- floor_alpha
      cand <- tryCatch(eval_pass(b_new, a_new), error = function(e) NULL)
      if (!is.null(cand) && all(is.finite(cand$sum))) {
        est_new <- if (at_floor || hit_floor) seq_len(p) else est
        m_new <- sum((cand$sum / spread)[est_new]^2)
        if (m_new < merit || (hit_floor && !at_floor)) {
          accepted <- TRUE
          break
        }
      }
      t <- t / 2
    }
    if (!accepted) {
      status <- "no decrease of the equations"
      break
    }
    beta <- b_new
    alpha <- a_new
    pass <- cand
    # At the floor the dispersion stays there while its equation asks for a
    # smaller one; once it asks for a larger one it is free again.
    at_floor <- alpha <= floor_alpha && pass$sum[p + 1L] <= 0
  }
  list(beta = beta, alpha = alpha, pass = pass, converged = converged, iter = iter,
       status = status, at_floor = at_floor)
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
  share <- column_sums(x, function(v) (abs(v) * w) * mu) / column_sums(x, function(v) abs(v) * w)
  c(share < 1e-10 * max(ybar, 1e-300), FALSE)[seq_len(ncol(x))]
}

# colSums(f(x)) a column at a time: n-long temporaries instead of n x p ones.
column_sums <- function(x, f) vapply(seq_len(ncol(x)), function(j) sum(f(x[, j])), 0)
