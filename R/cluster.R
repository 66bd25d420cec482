# Passes over rows held elsewhere. A fit evaluates its equations through a
# "passer", passer(beta, alpha, grid, rows = FALSE, psi = FALSE,
# sandwich = FALSE, jacobian = TRUE), which returns what robust_nb_pass()
# returns for all the rows of the fit; with `sandwich` its meat is that of
# the sandwich (weights `sandwich_weights` of the rows, see nb_robust_fit();
# w^2 when NULL); with jacobian = FALSE the sums alone:
#
# - make_passer() over rows in this process (checked once, then every pass
#   skips the checks);
# - cluster_passer() over rows that the workers of a cluster of R's parallel
#   package hold (parallel::makePSOCKcluster() on this host or on others,
#   MPI through snow). Each worker keeps its rows in an environment of its
#   own copy of the package under a key; a pass sends (beta, alpha, grid)
#   and gets back each worker's sums, Jacobian, meat, wsum, wtotal, range of
#   the means and outside counts (and the rows or psi when asked), which are
#   added in worker order.
#
# The rows get to the workers either from here (cluster_scatter(): each
# worker is sent its contiguous share once) or are made by the workers
# themselves (nb_robust_cluster_data(): a function called on every worker,
# or files read there), with factor levels agreed across workers first, so
# that the data never sit in this process.

make_passer <- function(x, y, offset, w, meat_weights = NULL, threads = 1L,
                        sandwich_weights = NULL) {
  d <- check_pass_rows(x, y, offset, w, meat_weights, sandwich_weights)
  threads <- check_threads(threads)
  # A fit passes over the same grid many times: it is checked once.
  last <- NULL
  parts <- NULL
  function(beta, alpha, grid, rows = FALSE, psi = FALSE, sandwich = FALSE, jacobian = TRUE) {
    if (is.null(parts) || !identical(grid, last)) {
      parts <<- check_any_grid(grid)
      last <<- grid
    }
    beta <- check_real(beta, "beta")
    if (length(beta) != ncol(d$x)) stop_arg("'beta' must have ncol(x) elements")
    alpha <- check_scalar(alpha, "alpha")
    if (alpha < 0) stop_arg("'alpha' must be non-negative")
    native_pass(d$x, d$y, d$offset, d$w, beta, alpha, parts, isTRUE(psi), isTRUE(rows),
                pass_meat_weights(d, sandwich), threads, isTRUE(jacobian))
  }
}

# The meat weights of a pass: those of the sandwich when asked and given.
pass_meat_weights <- function(d, sandwich) {
  if (sandwich && !is.null(d$sandwich_weights)) d$sandwich_weights else d$meat_weights
}

cluster_passer <- function(cl, key, threads = 1L) {
  check_cluster(cl)
  threads <- check_threads(threads)
  function(beta, alpha, grid, rows = FALSE, psi = FALSE, sandwich = FALSE, jacobian = TRUE) {
    parts <- parallel::clusterCall(cl, cluster_worker_pass, key, as.double(beta),
                                   as.double(alpha), grid, rows, psi, threads, sandwich,
                                   isTRUE(jacobian))
    combine_passes(parts)
  }
}

check_cluster <- function(cl) {
  if (!inherits(cl, "cluster") || length(cl) == 0L) {
    stop_arg("'cluster' must be a cluster of the parallel package (parallel::makeCluster())")
  }
  invisible(cl)
}

# The workers' passes as one: sums in worker order, rows one after another.
combine_passes <- function(parts) {
  total <- function(name) Reduce(`+`, lapply(parts, `[[`, name))
  r <- parts[[1L]]
  for (v in c("sum", "jacobian", "meat", "wsum", "wtotal", "outside")) {
    if (!is.null(r[[v]])) r[[v]] <- total(v)
  }
  r$mu_range <- c(min(vapply(parts, function(p) p$mu_range[1L], 0)),
                  max(vapply(parts, function(p) p$mu_range[2L], 0)))
  for (v in c("mu", "eta", "weights", "a1", "a2", "c")) {
    if (!is.null(r[[v]])) r[v] <- list(unlist(lapply(parts, `[[`, v), use.names = FALSE))
  }
  if (!is.null(r$psi)) r$psi <- do.call(rbind, lapply(parts, `[[`, "psi"))
  r
}

# ---- keys and the workers' side ---------------------------------------------

# The rows each worker holds, by key (on the calling process: the counter of
# keys made here).
worker_rows <- new.env(parent = emptyenv())

new_cluster_key <- function() {
  k <- get0(".count", envir = worker_rows, inherits = FALSE, ifnotfound = 0L) + 1L
  assign(".count", k, envir = worker_rows)
  sprintf("vestrano-%s-%d-%s", Sys.info()[["nodename"]], Sys.getpid(),
          paste0(k, "-", format(as.numeric(Sys.time()) * 1e6, scientific = FALSE)))
}

cluster_worker_put <- function(key, rows) {
  assign(key, rows, envir = worker_rows)
  nrow(rows$x)
}

cluster_worker_get <- function(key) {
  d <- get0(key, envir = worker_rows, inherits = FALSE)
  if (is.null(d)) stop("this worker holds no rows under the key ", key, call. = FALSE)
  d
}

cluster_worker_drop <- function(key) {
  if (exists(key, envir = worker_rows, inherits = FALSE)) rm(list = key, envir = worker_rows)
  invisible(TRUE)
}

cluster_worker_pass <- function(key, beta, alpha, grid, rows, psi, threads, sandwich = FALSE,
                                jacobian = TRUE) {
  d <- cluster_worker_get(key)
  robust_nb_pass(d$x, d$y, d$offset, d$w, beta, alpha, grid, psi = psi, rows = rows,
                 meat_weights = pass_meat_weights(d, sandwich), threads = threads,
                 checked = TRUE, jacobian = jacobian)
}

# The positive-weight rows of a worker, and those of them picked (indices
# among them).
cluster_worker_positive <- function(key) sum(cluster_worker_get(key)$w > 0)

cluster_worker_rows <- function(pick, key) {
  d <- cluster_worker_get(key)
  at <- which(d$w > 0)[pick]
  list(x = d$x[at, , drop = FALSE], y = d$y[at], offset = d$offset[at], w = d$w[at])
}

# ---- from here to the workers -----------------------------------------------

# Sends each worker its contiguous share of the rows (checked here once) and
# returns the key they are kept under. One share is copied at a time.
cluster_scatter <- function(cl, x, y, offset, w, meat_weights = NULL, sandwich_weights = NULL) {
  check_cluster(cl)
  d <- check_pass_rows(x, y, offset, w, meat_weights, sandwich_weights)
  key <- new_cluster_key()
  n <- nrow(d$x)
  cuts <- round(seq(0, n, length.out = length(cl) + 1L))
  for (j in seq_along(cl)) {
    at <- if (cuts[j + 1L] > cuts[j]) seq.int(cuts[j] + 1, cuts[j + 1L]) else integer(0)
    share <- list(x = d$x[at, , drop = FALSE], y = d$y[at], offset = d$offset[at], w = d$w[at],
                  meat_weights = if (is.null(d$meat_weights)) NULL else d$meat_weights[at],
                  sandwich_weights = if (is.null(d$sandwich_weights)) NULL else
                    d$sandwich_weights[at])
    parallel::clusterCall(cl[j], cluster_worker_put, key, share)
  }
  key
}

cluster_release <- function(cl, key) {
  try(parallel::clusterCall(cl, cluster_worker_drop, key), silent = TRUE)
  invisible(NULL)
}

# The systematic subsample of at most m positive-weight rows that the robust
# start takes on local rows (every round(seq(1, N, length.out = m))-th of
# the N positive-weight rows, in order), gathered from the workers.
cluster_subsample <- function(cl, key, m) {
  counts <- unlist(parallel::clusterCall(cl, cluster_worker_positive, key))
  total <- sum(counts)
  pick <- unique(round(seq(1, total, length.out = min(m, total))))
  ends <- cumsum(c(0, counts))
  picks <- lapply(seq_along(cl), function(j) {
    pick[pick > ends[j] & pick <= ends[j + 1L]] - ends[j]
  })
  got <- parallel::clusterApply(cl, picks, cluster_worker_rows, key)
  list(x = do.call(rbind, lapply(got, `[[`, "x")),
       y = unlist(lapply(got, `[[`, "y")), offset = unlist(lapply(got, `[[`, "offset")),
       w = unlist(lapply(got, `[[`, "w")))
}

# ---- rows made by the workers -------------------------------------------------

# Rows that the workers make themselves, so that the data never sit in this
# process: `data` is a function called on every worker as data(j, k)
# (worker j of k) returning a data frame, or one file per worker (an .rds
# file or a CSV file) read there. The factor levels are gathered first and
# agreed (the levels of a factor in worker order, those of a character
# variable sorted, as the model frame of all the rows together would have
# them), then each worker builds its design with those levels and keeps it
# under a key. Returns the cluster, the key, the rows per worker, the column
# names and the agreed levels.
nb_robust_cluster_data <- function(cl, data, formula, contrasts = NULL, weights = NULL,
                                   xweights = NULL) {
  check_cluster(cl)
  if (!inherits(formula, "formula")) stop_arg("'formula' must be a model formula such as y ~ x")
  for (a in c("weights", "xweights")) {
    v <- get(a)
    if (!is.null(v) && !(is.character(v) && length(v) == 1L && !is.na(v))) {
      stop_arg("'%s' must be NULL or the name of a column of the workers' data", a)
    }
  }
  if (is.character(data)) {
    if (length(data) != length(cl) || anyNA(data)) {
      stop_arg("'data' must name one file per worker")
    }
    sources <- as.list(data)
  } else if (is.function(data)) {
    sources <- rep(list(data), length(cl))
  } else {
    stop_arg("'data' must be a function of (worker, workers) or one file per worker")
  }
  key <- new_cluster_key()
  levels <- parallel::clusterApply(cl, seq_along(cl), cluster_worker_frame, sources, key,
                                   formula, length(cl))
  agreed <- agree_levels(levels)
  built <- tryCatch(parallel::clusterCall(cl, cluster_worker_design, key, formula, agreed,
                                          contrasts, weights, xweights),
                    error = function(e) {
                      cluster_release(cl, key)
                      stop_arg("the workers could not build their rows: %s", conditionMessage(e))
                    })
  names1 <- built[[1L]]$columns
  if (!all(vapply(built, function(b) identical(b$columns, names1), NA))) {
    cluster_release(cl, key)
    stop_arg("'data' gives the workers designs with different columns")
  }
  structure(list(cluster = cl, key = key, rows = vapply(built, `[[`, 0, "rows"),
                 columns = names1, xlevels = agreed, formula = formula, contrasts = contrasts,
                 weights = weights, xweights = xweights, terms = built[[1L]]$terms),
            class = "vestrano_cluster_data")
}

# On worker j: its data frame, kept under the key, and the levels of its
# factor and character variables.
cluster_worker_frame <- function(j, sources, key, formula, k) {
  src <- sources[[j]]
  df <- if (is.function(src)) src(j, k) else if (grepl("\\.rds$", src, ignore.case = TRUE))
    readRDS(src) else utils::read.csv(src)
  mf <- stats::model.frame(formula, df)
  assign(key, list(frame = df), envir = worker_rows)
  lv <- lapply(mf, function(v) {
    if (is.factor(v)) list(levels = levels(v), sorted = FALSE) else
      if (is.character(v)) list(levels = sort(unique(v)), sorted = TRUE) else NULL
  })
  lv[!vapply(lv, is.null, NA)]
}

agree_levels <- function(levels) {
  vars <- unique(unlist(lapply(levels, names)))
  out <- lapply(vars, function(v) {
    seen <- lapply(levels, function(l) l[[v]])
    seen <- seen[!vapply(seen, is.null, NA)]
    all_levels <- unique(unlist(lapply(seen, `[[`, "levels")))
    if (any(vapply(seen, `[[`, NA, "sorted"))) sort(all_levels) else all_levels
  })
  stats::setNames(out, vars)
}

# On every worker: the design with the agreed levels, checked once, kept
# under the key in place of the data frame.
# The prior weights and x-weights are the columns named `weights` and
# `xweights` of the worker's data (1 when NULL); the passes weigh the rows
# by their product, and the sandwich's meat by sandwich_meat_weights().
cluster_worker_design <- function(key, formula, agreed, contrasts, weights = NULL,
                                  xweights = NULL) {
  df <- cluster_worker_get(key)$frame
  for (v in intersect(names(agreed), names(df))) df[[v]] <- factor(df[[v]], levels = agreed[[v]])
  mf <- stats::model.frame(formula, df, drop.unused.levels = FALSE)
  x <- stats::model.matrix(attr(mf, "terms"), mf, contrasts)
  y <- stats::model.response(mf, "numeric")
  off <- stats::model.offset(mf)
  n <- nrow(x)
  omitted <- attr(mf, "na.action")
  column <- function(name) {
    if (is.null(name)) return(rep.int(1, n))
    if (!name %in% names(df)) stop("the data have no column '", name, "'", call. = FALSE)
    v <- df[[name]]
    if (!is.null(omitted)) v <- v[-omitted]
    v <- as.double(v)
    if (!finite_reals(v, lower = 0)) {
      stop("column '", name, "' must hold non-negative finite numbers", call. = FALSE)
    }
    v
  }
  prior <- column(weights)
  xw <- column(xweights)
  d <- check_pass_rows(x, y, if (is.null(off)) rep.int(0, n) else off, prior * xw, NULL,
                       sandwich_meat_weights(prior, xw))
  d$prior <- prior
  d$xw <- xw
  attr(d$x, "assign") <- NULL
  attr(d$x, "contrasts") <- NULL
  assign(key, d, envir = worker_rows)
  columns <- colnames(x)
  tt <- attr(mf, "terms")
  environment(tt) <- globalenv()
  rm(df, mf, x, y, off, d)
  invisible(gc(FALSE))  # the frames' memory back before the passes
  list(rows = n, columns = columns, terms = tt)
}

# ---- fits from rows made by the workers ---------------------------------------

# The robust fit of rows that the workers made (nb_robust_cluster_data()):
# what the fit needs of all the rows is formed on the workers and gathered,
# the design never leaves them. The rank and the aliased columns from the
# gathered X'X (scaled, as design_columns(); where it leaves doubt, a
# pivoted Cholesky factor with qr()'s tolerance decides), the sums of the
# iteration's spread floor, the linear predictors' largest change at every
# step, the start's subsample (the rows the local fit takes), the separated
# columns from gathered sums; the counts, weights and the last pass's rows
# come back as vectors (n-long, no n x p).
nb_robust_cluster_fit <- function(data, start = NULL, control = nb_robust_control(),
                                  grid = NULL) {
  if (!inherits(data, "vestrano_cluster_data")) {
    stop_arg("'data' must be made by nb_robust_cluster_data()")
  }
  cl <- data$cluster
  key <- data$key
  control <- check_fit_control(control)
  if (!identical(control$xweights, "none")) {
    stop_arg(paste0("'xweights' must be \"none\" for rows made on the workers: give the ",
                    "x-weights as a column of the workers' data (nb_robust_cluster_data(",
                    "xweights = ))"))
  }
  if (!is.null(start)) stop_arg("'start' is not taken for rows made on the workers")
  if (!is.null(grid)) check_fit_grid(grid, control)
  parts <- parallel::clusterCall(cl, cluster_worker_sums, key)
  xtx <- Reduce(`+`, lapply(parts, `[[`, "xtx"))
  xnames <- data$columns
  if (!any(diag(xtx) > 0)) {
    stop_arg("'x' has no column that is not zero where 'weights' is positive: nothing to estimate")
  }
  keep <- crossprod_columns(xtx)
  if (is.null(keep)) keep <- gram_columns(xtx)
  rank <- length(keep)
  if (rank < length(xnames)) parallel::clusterCall(cl, cluster_worker_keep, key, keep)
  gather <- function(v) unlist(lapply(parts, `[[`, v), use.names = FALSE)
  y <- gather("y")
  weights <- gather("prior")
  xw <- gather("xw")
  offset <- gather("offset")
  w <- weights * xw
  used <- weights > 0
  if (!any(used)) stop_arg("'weights' must not all be zero")
  if (!any(w > 0)) {
    stop_arg("'xweights' must not be 0 at every observation with a positive weight")
  }

  passer <- cluster_passer(cl, key, control$threads)
  rows <- cluster_rows(cl, key, y, w)
  sub <- cluster_subsample(cl, key, control$subsample)
  st <- subsample_start(sub$x, sub$y, sub$offset, sub$w, NULL, huber_control(control),
                        huber_grid(control, grid), length(sub$y) < length(y))
  st$mu <- cluster_means(cl, key, st$beta)
  check_reach(st$mu, grid)
  st <- hold_if_unidentified(st, sum(used), rank)
  fit <- fit_weighted(NULL, y, offset, w, st, control, grid, passer, rows)
  gone <- if (may_separate(fit$pass$mu, w, sum(w * y) / sum(w))) {
    cluster_separated(cl, key, fit$beta, y, w)
  } else {
    logical(rank)
  }
  fit_value(fit, gone, keep, xnames, rank, y, weights, xw, offset, NULL, control)
}

# What the iteration needs of the rows, gathered (see local_rows()).
cluster_rows <- function(cl, key, y, w) {
  wxx <- Reduce(`+`, parallel::clusterCall(cl, cluster_worker_wxx, key))
  list(p = length(wxx), wy = sum(w * y), wsum = sum(w), n_used = sum(w > 0), wxx = wxx,
       move = function(step) {
         max(unlist(parallel::clusterCall(cl, cluster_worker_move, key, step)))
       })
}

# The columns kept by a pivoted Cholesky factor of the scaled X'X, each in
# turn: a column goes when what is left of it beside the kept ones is below
# 1e-7 of its norm (qr()'s tolerance).
gram_columns <- function(xtx) {
  d <- diag(xtx)
  keep <- integer()
  for (j in seq_along(d)) {
    if (!(d[j] > 0)) next
    left <- d[j]
    if (length(keep)) {
      b <- xtx[keep, j]
      left <- d[j] - sum(b * solve(xtx[keep, keep, drop = FALSE], b))
    }
    if (left > 1e-14 * d[j]) keep <- c(keep, j)
  }
  keep
}

# Means at the coefficients, gathered.
cluster_means <- function(cl, key, beta) {
  unlist(parallel::clusterCall(cl, cluster_worker_means, key, beta), use.names = FALSE)
}

cluster_separated <- function(cl, key, beta, y, w) {
  sums <- Reduce(`+`, parallel::clusterCall(cl, cluster_worker_separated, key, beta))
  ybar <- sum(w * y) / sum(w)
  share <- sums[, 1L] / sums[, 2L]
  c(share < 1e-10 * max(ybar, 1e-300), FALSE)[seq_len(nrow(sums))]
}

# On the workers.
cluster_worker_sums <- function(key) {
  d <- cluster_worker_get(key)
  used <- d$prior > 0
  xtx <- crossprod(if (all(used)) d$x else d$x[used, , drop = FALSE])
  list(xtx = xtx, y = d$y, prior = d$prior, xw = d$xw, offset = d$offset)
}

cluster_worker_keep <- function(key, keep) {
  d <- cluster_worker_get(key)
  d$x <- d$x[, keep, drop = FALSE]
  assign(key, d, envir = worker_rows)
  invisible(TRUE)
}

cluster_worker_wxx <- function(key) {
  d <- cluster_worker_get(key)
  column_sums(d$x, function(v) (d$w * v) * v)
}

cluster_worker_move <- function(key, step) {
  d <- cluster_worker_get(key)
  if (!nrow(d$x)) return(-Inf)
  max(abs(d$x %*% step))
}

cluster_worker_means <- function(key, beta) {
  d <- cluster_worker_get(key)
  exp(linear_predictor(d$x, beta) + d$offset)
}

cluster_worker_separated <- function(key, beta) {
  d <- cluster_worker_get(key)
  separated_sums(d$x, d$w, exp(linear_predictor(d$x, beta) + d$offset))
}
