# Robust negative binomial regression: the formula front end, as glm and
# MASS::glm.nb have it.

nb_robust <- function(formula, data, weights, subset, na.action, offset, start = NULL,
                      control = nb_robust_control(...), grid = NULL, model = TRUE,
                      x = FALSE, y = TRUE, contrasts = NULL, cluster = NULL, ...) {
  call <- match.call()
  if (missing(formula) || !inherits(formula, "formula")) {
    stop_arg("'formula' must be a model formula such as y ~ x")
  }
  # Where the variables come from, for the messages about them.
  in_data <- if (missing(data)) "" else " in 'data'"
  if (missing(data)) data <- environment(formula)
  if (!is.data.frame(data) && !is.environment(data) && !is.list(data)) {
    stop_arg("'data' must be a data frame, a list or an environment")
  }
  model <- check_flag(model, "model")
  x_keep <- check_flag(x, "x")
  y_keep <- check_flag(y, "y")
  if (!is.null(contrasts) && !is.list(contrasts)) {
    stop_arg("'contrasts' must be NULL or a list of contrasts for factors")
  }
  if (!is.null(grid) && !inherits(grid, "correction_grid")) {
    stop_arg("'grid' must be NULL or a correction grid (see correction_grid())")
  }

  if (inherits(data, "vestrano_cluster_data")) {
    return(nb_robust_on_workers(call, formula, data, start, control, grid, y_keep, cluster,
                                c(weights = !missing(weights), subset = !missing(subset),
                                  na.action = !missing(na.action), offset = !missing(offset),
                                  model = model, x = x_keep)))
  }

  mf <- match.call(expand.dots = FALSE)
  env <- parent.frame()
  # The arguments that model.frame() evaluates in the data, each evaluated
  # and checked first so that a fault is reported under its own name.
  ev <- function(name) {
    e <- mf[[name]]
    if (is.null(e)) return(NULL)
    tryCatch(if (is.environment(data)) eval(e, data) else eval(e, data, env),
             error = function(err) {
               stop_arg("'%s' could not be evaluated: %s", name, conditionMessage(err))
             })
  }
  sub <- ev("subset")
  if (!is.null(sub) && !is.logical(sub) && !is.numeric(sub)) {
    stop_arg("'subset' must be a logical or numeric vector")
  }
  wv <- ev("weights")
  if (!is.null(wv) && (!is.numeric(wv) || any(wv < 0, na.rm = TRUE) ||
                       any(is.infinite(wv)))) {
    stop_arg("'weights' must be non-negative finite numbers")
  }
  ov <- ev("offset")
  if (!is.null(ov) && (!is.numeric(ov) || any(is.infinite(ov)))) {
    stop_arg("'offset' must be finite numbers")
  }
  if (!missing(na.action) && !is.function(na.action) &&
      !(is.character(na.action) && length(na.action) == 1L &&
        is.function(get0(na.action, envir = env, mode = "function")))) {
    stop_arg("'na.action' must be a function such as na.omit or na.exclude, or its name")
  }
  m <- match(c("formula", "data", "subset", "weights", "na.action", "offset"), names(mf), 0L)
  mf <- mf[c(1L, m)]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- tryCatch(eval(mf, env), error = function(e) {
    msg <- conditionMessage(e)
    arg <- if (grepl("(weights)", msg, fixed = TRUE)) "weights" else
      if (grepl("(offset)", msg, fixed = TRUE)) "offset" else
      if (!is.null(mf$na.action) && grepl("missing values", msg)) "na.action" else "formula"
    stop_arg("'%s' could not be used to make the model frame: %s", arg, msg)
  })
  mt <- attr(mf, "terms")
  yv <- stats::model.response(mf, "any")
  if (is.null(yv)) stop_arg("'formula' must have a response")
  if (is.matrix(yv) || !is.numeric(yv)) stop_arg("'formula' must have a numeric count response")
  if (length(yv) == 0L) stop_arg("'data' has no complete observations")
  # The variables are named here: nb_robust_fit()'s own messages would name
  # its arguments 'y' and 'x', which are flags of this function.
  if (!all(is.finite(yv))) {
    stop_arg("the response '%s'%s must be finite", paste(deparse(formula[[2L]]), collapse = " "),
             in_data)
  }
  # The offsets are checked as offsets below.
  for (v in setdiff(names(mf)[-c(1L, attr(mt, "offset"))], c("(weights)", "(offset)"))) {
    if (is.numeric(mf[[v]]) && !all(is.finite(mf[[v]]))) {
      stop_arg("variable '%s'%s has non-finite values", v, in_data)
    }
  }
  if (any(yv < 0) || any(yv != round(yv))) {
    stop_arg("the response of 'formula' must hold non-negative whole numbers")
  }
  w <- stats::model.weights(mf)
  if (!is.null(w)) {
    if (!is.numeric(w) || any(w < 0) || !all(is.finite(w))) {
      stop_arg("'weights' must be non-negative finite numbers")
    }
  }
  off <- stats::model.offset(mf)
  if (!is.null(off)) {
    if (!is.numeric(off) || length(off) != length(yv) || !all(is.finite(off))) {
      stop_arg("'offset' must be finite numbers, one per observation")
    }
  }
  if (stats::is.empty.model(mt)) stop_arg("'formula' must have at least one term or an intercept")
  xm <- tryCatch(stats::model.matrix(mt, mf, contrasts), error = function(e) {
    stop_arg("'contrasts' could not be applied: %s", conditionMessage(e))
  })
  if (!finite_reals(xm)) {
    stop_arg("'formula' gives a model matrix with non-finite values (column '%s')",
             colnames(xm)[which(colSums(!is.finite(xm)) > 0)[1L]])
  }
  used <- if (is.null(w)) TRUE else w > 0
  # Through the extremes where every row is used: xm != 0 would make an
  # n x p temporary.
  zero <- if (isTRUE(used)) min(xm) == 0 && max(xm) == 0 else
    any(used) && !any(xm[used, , drop = FALSE] != 0)
  if (zero) {
    stop_arg("'formula' gives a model matrix whose columns are all zero: nothing to estimate")
  }
  if (!is.null(control) && is.list(control) && is.numeric(control$xweights) &&
      !is.null(attr(mf, "na.action")) && length(control$xweights) != nrow(xm)) {
    stop_arg("'xweights' must have one weight per observation used in the fit")
  }

  fit <- nb_robust_fit(xm, as.double(yv), weights = w, offset = off, start = start,
                       control = control, grid = grid, cluster = cluster)
  fit$call <- call
  fit$formula <- formula
  fit$terms <- mt
  # Assigned as one-element lists so that a NULL stays as a named field.
  fit["na.action"] <- list(attr(mf, "na.action"))
  fit$xlevels <- stats::.getXlevels(mt, mf)
  fit["contrasts"] <- list(attr(xm, "contrasts"))
  fit["offset"] <- list(off)
  if (model) fit$model <- mf
  if (x_keep) fit$x <- xm
  if (!y_keep) fit$y <- NULL
  fit$nobs <- sum(fit$prior.weights > 0)
  class(fit) <- "nb_robust"
  fit
}

# nb_robust() on rows made by the workers of a cluster
# (nb_robust_cluster_data()): the fit is nb_robust_cluster_fit()'s; the
# arguments that would need the rows here are refused.
nb_robust_on_workers <- function(call, formula, data, start, control, grid, y_keep, cluster,
                                 given) {
  if (any(given[c("weights", "subset", "na.action", "offset", "x")])) {
    stop_arg(paste0("'%s' cannot be used with rows made on the workers: the rows, their weights ",
                    "and offsets are the workers' (see nb_robust_cluster_data())"),
             names(which(given[c("weights", "subset", "na.action", "offset", "x")]))[1L])
  }
  if (!is.null(cluster) && !identical(cluster, data$cluster)) {
    stop_arg("'cluster' must be the cluster whose workers hold 'data' (or NULL)")
  }
  if (!identical(deparse(formula), deparse(data$formula))) {
    stop_arg("'formula' must be the formula that 'data' was made with")
  }
  fit <- nb_robust_cluster_fit(data, start = start, control = control, grid = grid)
  fit$call <- call
  fit$formula <- formula
  tt <- data$terms
  environment(tt) <- environment(formula)
  fit$terms <- tt
  fit["na.action"] <- list(NULL)
  fit$xlevels <- data$xlevels
  fit["contrasts"] <- list(data$contrasts)
  if (!y_keep) fit$y <- NULL
  fit$nobs <- sum(fit$prior.weights > 0)
  class(fit) <- "nb_robust"
  fit
}
