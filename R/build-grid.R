# Correction tables of the standardized optimal bias-robust (OBRE) estimator
# with Huber-type weights (or Tukey's biweight), for the score pair
# s(y) = (d/dmu, d/dalpha) of the negative binomial log-likelihood (Hampel,
# Ronchetti, Rousseeuw and Stahel, 1986, Robust Statistics: The Approach Based
# on Influence Functions, sec. 4.3).
#
# At one node (mu, alpha), with p(y) the negative binomial probabilities, the
# bound c, the matrix A and the centring vector a solve
#
#   W(y) = min(1, c / |z|)  or  (1 - |z|^2/c^2)^2 on |z| < c,  z = A (s(y) - a),
#   sum_y p W (s - a) = 0,                               (unbiased at the model)
#   A'A = M^-1,  M = sum_y p W^2 (s - a)(s - a)',        (standardized)
#
# so that psi(y) = W z has mean 0 and identity covariance at the model. A is
# the upper triangular Cholesky factor of M^-1. The equations are solved by
# fixed-point iteration from the maximum-likelihood values a = 0, A'A = I^-1
# (I the Fisher information, L = A at maximum likelihood, t = L s).
#
# Efficiency. The one-sample estimator of (mu, alpha) defined by psi, the
# terms following the parameters, has -E dpsi/dtheta = E psi s' (Fisher
# consistency) and so the asymptotic covariance L' V L, V = Mt^-1 Q Mt^-T,
# Mt = sum p W z t', Q = sum p W^2 z z' (= I), against L'L = I^-1 for
# maximum likelihood:
#
#   eff_mu = 1 / V11,   eff_alpha = (l2^2 + l3^2) / ([l2 l3] V [l2 l3]'),
#
# L = [l1 l2; 0 l3], both parameters estimated. Unless a bound is given, c is
# the smallest bound with min(eff_mu(c), eff_alpha(c)) >= efficiency: both
# the coefficients and the dispersion have at least the efficiency asked
# for. (With eff_mu alone, eff_alpha falls to 0.7-0.85 near the Poisson
# limit at small means, and the dispersion's equation then has roots at the
# limit that take the tail of the counts for outliers.)

# Relative width of the final bracket of the bound.
bound_tol <- 1e-6

# Early decisions of the search for the bound (see fixed_point).
decide_tol <- 1e-6
decide_gap <- 1e-4

# A bound of at most sqrt(2) has no solution: the standardization gives
# sum p W^2 |A (s - a)|^2 = trace(I_2) = 2, while W^2 |A (s - a)|^2 <= c^2
# for the Huber weight; the biweight's |W z| is at most c 16/(25 sqrt(5)),
# the largest x (1 - x^2)^2, which moves the bound up by that factor.
bound_floor <- sqrt(2)
biweight_floor <- sqrt(2) * 25 * sqrt(5) / 16

# Version of the node solver: part of the key of every cached grid.
builder_version <- "native-4"

build_correction_grid <- function(alpha_nodes, mu_nodes, efficiency = 0.95, c = NULL,
                                  eps = 1e-12, max_support = 1000000L, tol = 1e-10,
                                  maxit = 1000L, cores = 1L, progress = interactive(),
                                  engine = c("native", "R"), floor_tol = 1e-6,
                                  weight = c("huber", "biweight")) {
  if (!is.character(engine) || length(engine) < 1L || !(engine[1L] %in% c("native", "R"))) {
    stop_arg("'engine' must be \"native\" or \"R\"")
  }
  engine <- engine[1L]
  weight <- check_weight(weight)
  if (engine == "R" && weight != "huber") {
    stop_arg("'weight' \"%s\" needs engine = \"native\": the R reference builder has the %s",
             weight, "Huber-type weight only")
  }
  # The native solver takes the Poisson limit at alpha = 0; the R reference
  # builder scores through sb1, which has no dispersion score there.
  check_build_nodes(alpha_nodes, "alpha_nodes", zero = engine == "native")
  check_build_nodes(mu_nodes, "mu_nodes")
  na <- length(alpha_nodes)
  nm <- length(mu_nodes)
  if (is.null(c)) {
    efficiency <- check_scalar(efficiency, "efficiency")
    if (efficiency <= 0 || efficiency >= 1) stop_arg("'efficiency' must lie in (0, 1)")
  } else {
    c <- check_real(c, "c")
    if (!(length(c) == 1L || length(c) == na * nm)) {
      stop_arg("'c' must be a number or a length(alpha_nodes) x length(mu_nodes) matrix")
    }
    if (weight == "huber" && any(c <= bound_floor)) stop_arg("'c' must be greater than sqrt(2)")
    if (weight == "biweight" && any(c <= biweight_floor)) {
      stop_arg("'c' must be greater than %.6g (sqrt(2) 25 sqrt(5)/16) with the biweight",
               biweight_floor)
    }
    c <- matrix(c, na, nm)
  }
  eps <- check_scalar(eps, "eps")
  if (eps <= 0 || eps >= 0.01) stop_arg("'eps' must lie in (0, 0.01)")
  max_support <- check_count(max_support, "max_support", 100L)
  if (max_support > 1e7) stop_arg("'max_support' must be at most 1e7")
  tol <- check_scalar(tol, "tol")
  if (tol <= 0) stop_arg("'tol' must be positive")
  maxit <- check_count(maxit, "maxit", 1L)
  cores <- check_count(cores, "cores", 1L)
  progress <- check_flag(progress, "progress")
  floor_tol <- check_scalar(floor_tol, "floor_tol")
  if (floor_tol <= 0 || floor_tol > 0.1) stop_arg("'floor_tol' must lie in (0, 0.1]")
  if (.Platform$OS.type == "windows") cores <- 1L
  alpha_nodes <- as.double(alpha_nodes)
  mu_nodes <- as.double(mu_nodes)
  ctrl <- list(efficiency = efficiency, eps = eps, max_support = max_support, tol = tol,
               maxit = maxit, floor_tol = floor_tol, weight = weight)
  if (engine == "R") {
    return(build_grid_reference(alpha_nodes, mu_nodes, c, ctrl, cores, progress))
  }

  started <- proc.time()[["elapsed"]]
  control <- c(if (is.null(c)) efficiency else NA_real_, eps, max_support, tol, maxit,
               floor_tol, weight_code(weight))
  # One column of means a call, the dispersion increasing within it: each
  # node starts from the solution of the one before. Columns do not share
  # starts, so the tables do not depend on the number of cores.
  column <- function(j) {
    bound <- if (is.null(c)) NA_real_ else c[, j]
    .Call(C_obre_column, mu_nodes[j], alpha_nodes, as.double(bound), control)
  }
  cols <- run_columns(nm, column, cores, progress)
  grid <- grid_from_columns(alpha_nodes, mu_nodes, cols, c, ctrl)
  attr(grid, "build")$elapsed <- proc.time()[["elapsed"]] - started
  grid
}

# The weight argument of the builders: one of weight_kinds, the first when
# it is not given.
check_weight <- function(weight) {
  if (identical(weight, weight_kinds)) return(weight_kinds[1L])
  if (!is.character(weight) || length(weight) != 1L || is.na(weight) ||
      !(weight %in% weight_kinds)) {
    stop_arg("'weight' must be one of %s", paste0("\"", weight_kinds, "\"", collapse = ", "))
  }
  weight
}

# The columns 1..nm, in parallel or one by one with a progress bar that
# appears once the build has taken more than a second (the option
# vestrano.progress_delay sets that delay).
run_columns <- function(nm, column, cores, progress) {
  if (cores > 1L && nm > 1L) {
    # Errors come back as values and are raised again here, with their own
    # message (a failed child process gives a "try-error" string instead).
    cols <- parallel::mclapply(seq_len(nm), function(j) tryCatch(column(j), error = identity),
                               mc.cores = cores, mc.preschedule = FALSE)
    for (col in cols) {
      if (inherits(col, "error")) stop(conditionMessage(col), call. = FALSE)
      if (inherits(col, "try-error")) stop(trimws(col[1L]), call. = FALSE)
    }
    return(cols)
  }
  started <- proc.time()[["elapsed"]]
  delay <- getOption("vestrano.progress_delay", 1)
  bar <- NULL
  on.exit(if (!is.null(bar)) close(bar), add = TRUE)
  cols <- vector("list", nm)
  for (j in seq_len(nm)) {
    cols[[j]] <- column(j)
    if (progress && is.null(bar) && proc.time()[["elapsed"]] - started >= delay) {
      bar <- utils::txtProgressBar(min = 0, max = nm, style = 3)
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, j)
  }
  cols
}

# Node statuses of the native solver.
node_status <- c("solved", "at_floor", "no_solution", "singular", "no_support",
                 "target_jump")

# The grid from the columns of the native solver: a node without a solution
# is an error that names it, nodes at the floor of the bound are reported
# once.
grid_from_columns <- function(alpha_nodes, mu_nodes, cols, c, ctrl) {
  na <- length(alpha_nodes)
  nm <- length(mu_nodes)
  field <- function(f) matrix(unlist(lapply(cols, `[[`, f)), na, nm)
  status <- field("status")
  bad <- which(status >= 2L & status <= 4L)
  if (length(bad)) {
    k <- bad[1L]
    i <- (k - 1L) %% na + 1L
    j <- (k - 1L) %/% na + 1L
    where <- sprintf("the node alpha = %g, mu = %g (row %d, column %d)", alpha_nodes[i],
                     mu_nodes[j], i, j)
    stop(switch(node_status[status[k] + 1L],
                no_solution = if (is.null(c)) {
                  sprintf("no bound gives the correction terms a solution at %s", where)
                } else {
                  sprintf("the correction terms have no solution with bound c = %g at %s",
                          c[i, j], where)
                },
                singular = sprintf("the Fisher information is singular at %s", where),
                no_support = sprintf("the support of the counts (more than 2^27) is too long at %s",
                                     where)),
         call. = FALSE)
  }
  at_floor <- status == 1L
  jumped <- status == 5L
  if (any(at_floor) || any(jumped)) {
    msg <- character(0)
    if (any(at_floor)) {
      msg <- sprintf(paste0("%d of %d nodes cannot reach efficiency %g: they take the smallest ",
                            "bound with a solution (efficiency up to %.4g)"),
                     sum(at_floor), length(status), ctrl$efficiency,
                     max(pmin(field("eff"), field("eff_alpha"))[at_floor]))
    }
    if (any(jumped)) {
      msg <- c(msg, sprintf(paste0("%d nodes: the efficiency jumps over the target; the bound ",
                                   "above the jump is kept"), sum(jumped)))
    }
    message(structure(class = c("vestrano_grid_floor", "message", "condition"),
                      list(message = paste0(paste(msg, collapse = "; "),
                                            " (see the grid's efficiency and at_floor)\n"),
                           call = NULL)))
  }
  tables <- list(tc = field("c"), tm11 = field("tm11"), tm12 = field("tm12"),
                 tm21 = matrix(0, na, nm), tm22 = field("tm22"), tv1 = field("tv1"),
                 tv2 = field("tv2"))
  grid <- new_correction_grid(alpha_nodes, mu_nodes, tables, efficiency = field("eff"),
                              at_floor = at_floor,
                              target = if (is.null(c)) ctrl$efficiency else NA_real_,
                              weight = ctrl$weight, efficiency_alpha = field("eff_alpha"))
  attr(grid, "build") <- list(efficiency = grid$efficiency,
                              efficiency_alpha = grid$efficiency_alpha, target = grid$target,
                              iterations = field("iter"), support = field("support"),
                              status = matrix(node_status[status + 1L], na, nm),
                              elapsed = NA_real_)
  grid
}

# The reference builder in R: fixed-point iteration at each bound and a
# bisection for the bound (see the top of this file). Slow, and without a
# solution at small means, but written straight from the equations.
build_grid_reference <- function(alpha_nodes, mu_nodes, c, ctrl, cores, progress) {
  na <- length(alpha_nodes)
  nm <- length(mu_nodes)
  started <- proc.time()[["elapsed"]]
  # One column of means at a time, the dispersion increasing within it: the
  # bound found at one node starts the search at the next.
  column <- function(j) {
    out <- vector("list", na)
    start <- NULL
    for (i in seq_len(na)) {
      node <- if (is.null(c)) {
        optimal_node(mu_nodes[j], alpha_nodes[i], ctrl, start)
      } else {
        fixed_node(mu_nodes[j], alpha_nodes[i], c[i, j], ctrl)
      }
      if (is.null(node)) {
        stop(sprintf(paste0("the correction terms have no solution with bound c = %g at the node ",
                            "alpha = %g, mu = %g (row %d, column %d)"),
                     c[i, j], alpha_nodes[i], mu_nodes[j], i, j), call. = FALSE)
      }
      out[[i]] <- node
      start <- node$c
    }
    out
  }
  cols <- run_columns(nm, column, cores, progress)
  field <- function(f) matrix(unlist(lapply(cols, function(col) lapply(col, f))), na, nm)
  tables <- list(tc = field(function(x) x$c),
                 tm11 = field(function(x) x$A[1L, 1L]), tm12 = field(function(x) x$A[1L, 2L]),
                 tm21 = field(function(x) x$A[2L, 1L]), tm22 = field(function(x) x$A[2L, 2L]),
                 tv1 = field(function(x) x$a[1L]), tv2 = field(function(x) x$a[2L]))
  grid <- new_correction_grid(alpha_nodes, mu_nodes, tables,
                              efficiency = field(function(x) x$eff),
                              target = if (is.null(c)) ctrl$efficiency else NA_real_,
                              efficiency_alpha = field(function(x) x$eff_alpha))
  attr(grid, "build") <- list(
    efficiency = grid$efficiency, efficiency_alpha = grid$efficiency_alpha, target = grid$target,
    iterations = field(function(x) x$iter), support = field(function(x) x$support),
    elapsed = proc.time()[["elapsed"]] - started)
  grid
}

# Increasing and positive (the scores divide by the mean), or non-negative
# where the Poisson limit serves at 0.
check_build_nodes <- function(x, name, zero = FALSE) {
  check_axis(x, name)
  if (zero) {
    if (any(x < 0)) stop(sprintf("'%s' must be non-negative", name), call. = FALSE)
  } else if (any(x <= 0)) {
    stop(sprintf("'%s' must be positive", name), call. = FALSE)
  }
  invisible(TRUE)
}

# The counts and their probabilities at one node: y = Y0..Y, Y0 and Y the eps
# and 1 - eps quantiles, probabilities renormalised to sum 1 (the native
# solver's support). Beyond max_support points the tail is thinned by linear
# binning: the first max_support/2 counts are kept one by one, and from there
# to Y the counts are grouped between knots whose spacing grows geometrically
# (fine where the mass is, coarse in the far tail); the probability of each
# group goes to its two end knots in the proportions that keep its mean, so
# the thinned distribution has exactly the mass and the mean of the truncated
# one. The group means come from the identity y f(y; size, mu) = mu f*(y - 1),
# f* the negative binomial of size size + 1 and the same success probability.
# The scores are smooth in y at the scale of a group, so the sums change only
# by second-order terms.
node_support <- function(mu, alpha, eps, max_support) {
  size <- 1 / alpha
  bottom <- stats::qnbinom(eps, size = size, mu = mu)
  top <- stats::qnbinom(1 - eps, size = size, mu = mu)
  counts <- top - bottom + 1
  if (counts <= max_support) {
    y <- seq.int(bottom, top)
    p <- stats::dnbinom(y, size = size, mu = mu)
    return(list(y = as.double(y), p = p / sum(p)))
  }
  k0 <- max_support %/% 2L
  nbin <- max_support - k0 - 1L
  knots <- bottom + unique(round(k0 * (counts / k0)^(seq.int(0, nbin) / nbin)))
  lo <- knots[-length(knots)]
  nxt <- knots[-1L]
  prob <- size / (size + mu)
  surv <- function(q, s) stats::pnbinom(q, size = s, prob = prob, lower.tail = FALSE)
  # Mass and first moment of the counts lo..nxt-1 of each group.
  mass <- surv(lo - 1, size) - surv(nxt - 1, size)
  ymass <- mu * (surv(lo - 2, size + 1) - surv(nxt - 2, size + 1))
  width <- nxt - lo
  left <- pmax((nxt * mass - ymass) / width, 0)
  right <- pmax((ymass - lo * mass) / width, 0)
  y <- c(bottom + seq.int(0, k0 - 1), knots)
  p <- c(stats::dnbinom(bottom + seq.int(0, k0 - 1), size = size, mu = mu),
         c(left, 0) + c(0, right))
  list(y = as.double(y), p = p / sum(p))
}

# The score pairs of the counts y at one node, through the library's sb1.
node_scores <- function(y, mu, alpha) {
  n <- length(y)
  .Fortran(C_sb1, y = as.double(y), n = as.integer(n), mu = as.double(mu),
           alpha = as.double(alpha), sc = matrix(0, n, 2L), ldsc = as.integer(n),
           tol = formals(nb_scores)$tol)$sc
}

# Everything at one node that does not depend on the bound. The iteration
# works on the moments of the score pair: with X(y) = (1, s1, s2, s1^2, s1 s2,
# s2^2), every sum it needs is a weighted column sum of X, and the squared
# norm |A (s - a)|^2 is X(y) times a coefficient vector.
node_model <- function(mu, alpha, ctrl) {
  sp <- node_support(mu, alpha, ctrl$eps, ctrl$max_support)
  s <- node_scores(sp$y, mu, alpha)
  s1 <- s[, 1L]
  s2 <- s[, 2L]
  p <- sp$p
  info <- c(sum(p * s1 * s1), sum(p * s1 * s2), sum(p * s2 * s2))
  ml <- inverse_root(info)
  if (is.null(ml)) {
    stop(sprintf("the Fisher information is singular at mu = %g, alpha = %g", mu, alpha),
         call. = FALSE)
  }
  # Above the largest standardized score norm every weight is 1.
  z1 <- ml[1L] * s1 + ml[2L] * s2
  z2 <- ml[3L] * s2
  list(mu = mu, alpha = alpha, s1 = s1, s2 = s2, p = p, i22 = info[3L],
       x = cbind(1, s1, s2, s1 * s1, s1 * s2, s2 * s2, deparse.level = 0L),
       ml = list(a = c(0, 0), A = upper_matrix(ml)), zmax = sqrt(max(z1 * z1 + z2 * z2)))
}

# The upper triangular A with A'A = M^-1 for the symmetric M given as
# (m11, m12, m22), returned as (A11, A12, A22): in closed form
# A = [sqrt(m22/det), -m12/sqrt(det m22); 0, 1/sqrt(m22)]. NULL when M is not
# numerically positive definite.
inverse_root <- function(m) {
  det <- m[1L] * m[3L] - m[2L] * m[2L]
  if (anyNA(m) || !(m[1L] > 0) || !(m[3L] > 0) || !(det > 1e-13 * m[1L] * m[3L]) ||
      !is.finite(det)) {
    return(NULL)
  }
  c(sqrt(m[3L] / det), -m[2L] / sqrt(det * m[3L]), 1 / sqrt(m[3L]))
}

upper_matrix <- function(u) matrix(c(u[1L], 0, u[2L], u[3L]), 2L, 2L)

# The weights W(y) of the terms (c, A, a), A a 2 x 2 matrix.
node_weights <- function(model, c, A, a) {
  d1 <- model$s1 - a[1L]
  d2 <- model$s2 - a[2L]
  z1 <- A[1L, 1L] * d1 + A[1L, 2L] * d2
  z2 <- A[2L, 1L] * d1 + A[2L, 2L] * d2
  w <- c / sqrt(z1 * z1 + z2 * z2)
  w[is.na(w) | w > 1] <- 1
  w
}

# Fixed-point iteration for (a, A) at the bound c from `start`. One step: the
# weights of the current (a, A), then a as the weighted mean of s, then A from
# M at the new a. Convergence is measured in standardized units,
# |A_new (a_new - a)| and |A_new A^-1 - I|, both below tol. The result has
# ok = FALSE when the iteration does not converge (M loses its rank, A grows
# without bound, or maxit is reached). With a target efficiency, the
# iteration may stop early (exact = FALSE) once the change is below
# decide_tol while the efficiency, which moves by about as much as the terms,
# is still more than decide_gap away from the target: the side of the target
# is then settled, which is all the search for the bound needs.
fixed_point <- function(model, c, start, ctrl, target = NULL) {
  a1 <- start$a[1L]
  a2 <- start$a[2L]
  u <- c(start$A[1L, 1L], start$A[1L, 2L], start$A[2L, 2L])
  x <- model$x
  p <- model$p
  ml <- model$ml$A
  for (it in seq_len(ctrl$maxit)) {
    # |A d|^2 = d' Q d with Q = A'A, expanded in the moments of s.
    q11 <- u[1L] * u[1L]
    q12 <- u[1L] * u[2L]
    q22 <- u[2L] * u[2L] + u[3L] * u[3L]
    b1 <- q11 * a1 + q12 * a2
    b2 <- q12 * a1 + q22 * a2
    coef <- c(a1 * b1 + a2 * b2, -2 * b1, -2 * b2, q11, 2 * q12, q22)
    # A negative square from rounding lies at the centre: weight 1.
    w <- pmin(c / sqrt(drop(x %*% coef)), 1, na.rm = TRUE)
    pw <- p * w
    mom <- crossprod(x, cbind(pw, pw * w, deparse.level = 0L))
    if (!(mom[1L, 1L] > 0)) break
    n1 <- mom[2L, 1L] / mom[1L, 1L]
    n2 <- mom[3L, 1L] / mom[1L, 1L]
    t <- mom[, 2L]
    un <- inverse_root(c(t[4L] - 2 * n1 * t[2L] + n1 * n1 * t[1L],
                         t[5L] - n1 * t[3L] - n2 * t[2L] + n1 * n2 * t[1L],
                         t[6L] - 2 * n2 * t[3L] + n2 * n2 * t[1L]))
    if (is.null(un)) break
    # The collapse: M shrinks towards rank one and A grows without bound.
    grow <- max(abs(un[1L] / ml[1L, 1L]), abs(un[3L] / ml[2L, 2L]),
                abs(un[2L] / ml[2L, 2L] - un[1L] * ml[1L, 2L] / (ml[1L, 1L] * ml[2L, 2L])))
    if (!is.finite(grow) || grow > 1e8) break
    change <- max(abs(un[1L] * (n1 - a1) + un[2L] * (n2 - a2)), abs(un[3L] * (n2 - a2)),
                  abs(un[1L] / u[1L] - 1), abs(un[3L] / u[3L] - 1),
                  abs(un[2L] / u[3L] - un[1L] * u[2L] / (u[1L] * u[3L])))
    a1 <- n1
    a2 <- n2
    u <- un
    if (is.na(change)) break
    if (change < ctrl$tol) {
      A <- upper_matrix(u)
      a <- c(a1, a2)
      eff <- node_efficiencies(model, c, A, a)
      return(list(ok = TRUE, exact = TRUE, c = c, a = a, A = A, iter = it,
                  eff = eff[["mu"]], eff_alpha = eff[["alpha"]]))
    }
    if (!is.null(target) && change < decide_tol) {
      # The efficiency of the new terms.
      eff <- node_efficiencies(model, c, upper_matrix(u), c(a1, a2))
      if (isTRUE(abs(min(eff) - target) > decide_gap)) {
        return(list(ok = TRUE, exact = FALSE, c = c, a = c(a1, a2), A = upper_matrix(u),
                    iter = it, eff = eff[["mu"]], eff_alpha = eff[["alpha"]]))
      }
    }
  }
  list(ok = FALSE, iter = it)
}

# The efficiencies of the one-sample estimates of the mean and of the
# dispersion at the model, both estimated, relative to maximum likelihood
# (see the top of this file); NA where Mt is singular.
node_efficiencies <- function(model, c, A, a) {
  w <- node_weights(model, c, A, a)
  L <- model$ml$A
  d1 <- model$s1 - a[1L]
  d2 <- model$s2 - a[2L]
  z <- cbind(A[1L, 1L] * d1 + A[1L, 2L] * d2, A[2L, 1L] * d1 + A[2L, 2L] * d2)
  t <- cbind(L[1L, 1L] * model$s1 + L[1L, 2L] * model$s2, L[2L, 2L] * model$s2)
  pw <- model$p * w
  mt <- crossprod(z * pw, t)
  q <- crossprod(z * sqrt(pw * w))
  mi <- tryCatch(solve(mt), error = function(e) NULL)
  if (is.null(mi)) return(c(mu = NA_real_, alpha = NA_real_))
  v <- mi %*% q %*% t(mi)
  u <- L[, 2L]
  c(mu = 1 / v[1L, 1L], alpha = sum(u * u) / drop(u %*% v %*% u))
}

fixed_node <- function(mu, alpha, c, ctrl) {
  model <- node_model(mu, alpha, ctrl)
  sol <- fixed_point(model, c, model$ml, ctrl)
  if (!sol$ok) return(NULL)
  sol$support <- length(model$p)
  sol
}

# The smallest bound whose efficiency reaches the target: a bracket is grown
# from `start` (the bound of the neighbouring node, or 4) by factors of 1.25,
# then halved until its relative width is below bound_tol; the upper end is
# returned. A bound at which the iteration does not converge counts as too
# small. Each solve starts from the solution at the current upper end, or from
# the maximum-likelihood values before there is one.
optimal_node <- function(mu, alpha, ctrl, start = NULL) {
  model <- node_model(mu, alpha, ctrl)
  cmax <- max(model$zmax * (1 + 1e-8), bound_floor * (1 + 2 * bound_tol))
  best <- NULL
  iter <- 0L
  enough <- function(c) {
    sol <- fixed_point(model, c, if (is.null(best)) model$ml else best, ctrl,
                       target = ctrl$efficiency)
    iter <<- iter + sol$iter
    if (!sol$ok || min(sol$eff, sol$eff_alpha) < ctrl$efficiency) return(FALSE)
    best <<- sol
    TRUE
  }
  step <- 1.25
  c0 <- if (is.null(start)) 4 else start
  c0 <- min(max(c0, bound_floor * step), cmax)
  if (enough(c0)) {
    hi <- c0
    repeat {
      cand <- hi / step
      if (cand <= bound_floor) {
        lo <- bound_floor
        break
      }
      if (enough(cand)) hi <- cand else {
        lo <- cand
        break
      }
    }
  } else {
    lo <- c0
    repeat {
      cand <- lo * step
      if (cand >= cmax) {
        hi <- cmax
        if (!enough(hi)) {
          stop(sprintf("no bound reaches efficiency %g at mu = %g, alpha = %g",
                       ctrl$efficiency, mu, alpha), call. = FALSE)
        }
        break
      }
      if (enough(cand)) {
        hi <- cand
        break
      }
      lo <- cand
    }
  }
  while (hi - lo > bound_tol * hi) {
    mid <- (lo + hi) / 2
    if (enough(mid)) hi <- mid else lo <- mid
  }
  if (!best$exact) {
    best <- fixed_point(model, hi, best, ctrl)
    iter <- iter + best$iter
    if (!best$ok) {
      stop(sprintf("the fixed-point iteration does not converge at mu = %g, alpha = %g",
                   mu, alpha), call. = FALSE)
    }
  }
  best$iter <- iter
  best$support <- length(model$p)
  best
}
