# Passes over rows held elsewhere. A fit evaluates its equations through a
# "passer", passer(beta, alpha, grid, rows = FALSE, psi = FALSE,
# sandwich = FALSE), which returns what robust_nb_pass() returns for all the
# rows of the fit; with `sandwich` its meat is that of the sandwich (weights
# `sandwich_weights` of the rows, see nb_robust_fit(); w^2 when NULL):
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
  function(beta, alpha, grid, rows = FALSE, psi = FALSE, sandwich = FALSE) {
    if (is.null(parts) || !identical(grid, last)) {
      parts <<- check_any_grid(grid)
      last <<- grid
    }
    beta <- check_real(beta, "beta")
    if (length(beta) != ncol(d$x)) stop_arg("'beta' must have ncol(x) elements")
    alpha <- check_scalar(alpha, "alpha")
    if (alpha < 0) stop_arg("'alpha' must be non-negative")
    native_pass(d$x, d$y, d$offset, d$w, beta, alpha, parts, isTRUE(psi), isTRUE(rows),
                pass_meat_weights(d, sandwich), threads)
  }
}

# The meat weights of a pass: those of the sandwich when asked and given.
pass_meat_weights <- function(d, sandwich) {
  if (sandwich && !is.null(d$sandwich_weights)) d$sandwich_weights else d$meat_weights
}

cluster_passer <- function(cl, key, threads = 1L) {
  check_cluster(cl)
  threads <- check_threads(threads)
  function(beta, alpha, grid, rows = FALSE, psi = FALSE, sandwich = FALSE) {
    parts <- parallel::clusterCall(cl, cluster_worker_pass, key, as.double(beta),
                                   as.double(alpha), grid, rows, psi, threads, sandwich)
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
  for (v in c("sum", "jacobian", "meat", "wsum", "wtotal", "outside")) r[[v]] <- total(v)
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

cluster_worker_pass <- function(key, beta, alpha, grid, rows, psi, threads, sandwich = FALSE) {
  d <- cluster_worker_get(key)
  robust_nb_pass(d$x, d$y, d$offset, d$w, beta, alpha, grid, psi = psi, rows = rows,
                 meat_weights = pass_meat_weights(d, sandwich), threads = threads,
                 checked = TRUE)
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
nb_robust_cluster_data <- function(cl, data, formula, contrasts = NULL) {
  check_cluster(cl)
  if (!inherits(formula, "formula")) stop_arg("'formula' must be a model formula such as y ~ x")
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
  built <- parallel::clusterCall(cl, cluster_worker_design, key, formula, agreed, contrasts)
  names1 <- built[[1L]]$columns
  if (!all(vapply(built, function(b) identical(b$columns, names1), NA))) {
    cluster_release(cl, key)
    stop_arg("'data' gives the workers designs with different columns")
  }
  structure(list(cluster = cl, key = key, rows = vapply(built, `[[`, 0, "rows"),
                 columns = names1, xlevels = agreed),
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
cluster_worker_design <- function(key, formula, agreed, contrasts) {
  df <- cluster_worker_get(key)$frame
  for (v in intersect(names(agreed), names(df))) df[[v]] <- factor(df[[v]], levels = agreed[[v]])
  mf <- stats::model.frame(formula, df, drop.unused.levels = FALSE)
  x <- stats::model.matrix(attr(mf, "terms"), mf, contrasts)
  y <- stats::model.response(mf, "numeric")
  w <- stats::model.weights(mf)
  off <- stats::model.offset(mf)
  n <- nrow(x)
  d <- check_pass_rows(x, y, if (is.null(off)) rep.int(0, n) else off,
                       if (is.null(w)) rep.int(1, n) else w)
  attr(d$x, "assign") <- NULL
  attr(d$x, "contrasts") <- NULL
  assign(key, d, envir = worker_rows)
  columns <- colnames(x)
  rm(df, mf, x, y, w, off, d)
  invisible(gc(FALSE))  # the frames' memory back before the passes
  list(rows = n, columns = columns)
}
