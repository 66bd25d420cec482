# Settings of the robust negative binomial fit, each checked once here.

nb_robust_control <- function(efficiency = 0.95, maxit = 50L, tol = 1e-8, xweights = "none",
                              trace = FALSE, subsample = 5000L,
                              threads = getOption("vestrano.threads"), weight = "huber") {
  if (!is.numeric(efficiency) || length(efficiency) != 1L || is.na(efficiency) ||
      !(efficiency > 0 && efficiency < 1)) {
    stop_arg("'efficiency' must be a number in (0, 1)")
  }
  maxit <- check_count(maxit, "maxit", 1L)
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol) || !is.finite(tol) || tol <= 0) {
    stop_arg("'tol' must be a positive number")
  }
  if (is.character(xweights)) {
    if (length(xweights) != 1L || is.na(xweights) || !(xweights %in% c("none", "mcd"))) {
      stop_arg("'xweights' must be \"none\", \"mcd\" or a vector of non-negative weights")
    }
  } else if (is.numeric(xweights)) {
    if (length(xweights) == 0L || anyNA(xweights) || !all(is.finite(xweights)) ||
        any(xweights < 0)) {
      stop_arg("'xweights' must be \"none\", \"mcd\" or a vector of non-negative weights")
    }
    xweights <- as.double(xweights)
  } else {
    stop_arg("'xweights' must be \"none\", \"mcd\" or a vector of non-negative weights")
  }
  if (!(is.logical(trace) || is.numeric(trace)) || length(trace) != 1L || is.na(trace)) {
    stop_arg("'trace' must be TRUE, FALSE or a non-negative number")
  }
  if (trace < 0) stop_arg("'trace' must be TRUE, FALSE or a non-negative number")
  subsample <- check_count(subsample, "subsample", 100L)
  if (is.null(threads)) threads <- default_threads()
  threads <- check_threads(threads)
  if (!is.character(weight) || length(weight) != 1L || is.na(weight) ||
      !(weight %in% weight_kinds)) {
    stop_arg("'weight' must be one of %s", paste0("\"", weight_kinds, "\"", collapse = ", "))
  }
  list(efficiency = as.double(efficiency), maxit = maxit, tol = as.double(tol),
       xweights = xweights, trace = as.integer(trace), subsample = subsample, threads = threads,
       weight = weight)
}

# Threads of the fitting passes when neither the argument nor the option
# vestrano.threads gives them: half the logical cores (at least 1), at most 2
# under R CMD check (which sets _R_CHECK_LIMIT_CORES_), as data.table has it.
default_threads <- function() {
  cores <- parallel::detectCores(logical = TRUE)
  k <- if (is.na(cores)) 1L else max(1L, as.integer(cores %/% 2L))
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) k <- min(k, 2L)
  k
}
