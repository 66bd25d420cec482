# The "nb_robust" fit in the wider ecosystem: the generics that have no
# meaning for it refuse with a classed error, and the methods that other
# packages look for (sandwich, broom, emmeans, parameters) are registered
# conditionally (NAMESPACE, and .onLoad for emmeans).

no_method_error <- function(message, class) {
  structure(list(message = message, call = NULL),
            class = c(class, "nb_robust_error", "error", "condition"))
}

no_likelihood <- function(what) {
  stop(no_method_error(sprintf(paste0(
    "%s is not defined for a robust fit: its estimating equations are not the derivatives of ",
    "a likelihood. Compare nested fits with anova() or drop1() (robust Wald and score tests), ",
    "or car::linearHypothesis() and lmtest::waldtest(test = \"Chisq\") on coef() and vcov()"),
    what), "nb_robust_no_likelihood"))
}

logLik.nb_robust <- function(object, ...) no_likelihood("logLik()")

deviance.nb_robust <- function(object, ...) no_likelihood("deviance()")

extractAIC.nb_robust <- function(fit, scale = 0, k = 2, ...) no_likelihood("AIC")

# sandwich's heteroscedasticity-consistent covariances: HC0 is the fit's own
# sandwich J^-1 B J^-T, HC1 scales it by n / (n - k) with k the estimated
# parameters (alpha among them). The types built on hat values (HC2 to HC5)
# assume a least-squares fit and are refused. vcovHC.default would not do:
# it divides the estimating functions by the design, which has a column
# fewer than they have (alpha), and multiplies by the bread twice without
# transposing it, while J is not symmetric.
# nolint start: object_name_linter (the generics' and their arguments' names)
vcovHC.nb_robust <- function(x, type = c("HC0", "HC1", "HC2", "HC3", "HC4", "HC4m", "HC5"),
                             ...) {
  type <- match.arg(type)
  if (!type %in% c("HC0", "HC1")) {
    stop(no_method_error(sprintf(paste0(
      "vcovHC(type = \"%s\") needs the hat values of a least-squares fit, which a robust ",
      "M-estimator does not have: use vcov() (the sandwich, which is HC0) or ",
      "vcovHC(type = \"HC1\")"), type), "nb_robust_unsupported"))
  }
  v <- vcov.nb_robust(x, complete = FALSE)
  if (type == "HC1") {
    n <- sum(x$prior.weights[x$prior.weights > 0])
    k <- length(fit_parameters(x))
    v <- v * n / (n - k)
  }
  v
}

# ---- broom ----------------------------------------------------------------

tidy.nb_robust <- function(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE,
                           ...) {
  conf.int <- check_flag(conf.int, "conf.int")
  exponentiate <- check_flag(exponentiate, "exponentiate")
  tab <- summary.nb_robust(x)$coefficients
  out <- data.frame(term = rownames(tab), estimate = tab[, 1L], std.error = tab[, 2L],
                    statistic = tab[, 3L], p.value = tab[, 4L], row.names = NULL,
                    stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint.nb_robust(x, level = conf.level)
    out$conf.low <- unname(ci[, 1L])
    out$conf.high <- unname(ci[, 2L])
  }
  if (exponentiate) {
    out$estimate <- exp(out$estimate)
    if (conf.int) {
      out$conf.low <- exp(out$conf.low)
      out$conf.high <- exp(out$conf.high)
    }
  }
  as_tidy_frame(out)
}

glance.nb_robust <- function(x, ...) {
  rw <- x$robustness_weights[x$prior.weights > 0]
  as_tidy_frame(data.frame(alpha = x$alpha, theta = x$theta, SE.alpha = x$SE.alpha,
                           efficiency = x$grid_info$efficiency, downweighted = sum(rw < 1),
                           converged = x$converged, iter = x$iter,
                           df.null = x$df.null, df.residual = x$df.residual, nobs = x$nobs))
}

augment.nb_robust <- function(x, data = NULL, newdata = NULL,
                              type.predict = c("link", "response"),
                              type.residuals = c("deviance", "pearson", "response"),
                              se_fit = FALSE, ...) {
  type.predict <- match.arg(type.predict)
  type.residuals <- match.arg(type.residuals)
  se_fit <- check_flag(se_fit, "se_fit")
  if (!is.null(newdata)) {
    out <- as.data.frame(newdata)
    p <- predict.nb_robust(x, newdata, type = type.predict, se.fit = se_fit)
  } else {
    out <- if (is.null(data)) stats::model.frame(x) else as.data.frame(data)
    p <- predict.nb_robust(x, type = type.predict, se.fit = se_fit)
    # With na.exclude the fitted values are padded to the rows of the data.
    n <- length(if (se_fit) p$fit else p)
    if (n != nrow(out)) {
      stop_arg("'data' must have the %d rows of the fit (with na.exclude: of the data given)", n)
    }
  }
  out$.fitted <- unname(if (se_fit) p$fit else p)
  if (se_fit) out$.se.fit <- unname(p$se.fit)
  if (is.null(newdata)) {
    out$.resid <- unname(residuals.nb_robust(x, type.residuals))
    out$.robustness_weight <- unname(weights.nb_robust(x, "robustness"))
  }
  as_tidy_frame(out)
}

# nolint end

# broom's tidiers return tibbles; tibble comes with broom.
as_tidy_frame <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}

# ---- emmeans --------------------------------------------------------------
# recover_data and emm_basis as emmeans' guide to extending it has them: the
# data from the call, the design of the reference grid, the coefficients
# with the sandwich covariance, the log link for type = "response", and
# asymptotic (z) inference.

recover_data.nb_robust <- function(object, ...) {  # nolint: object_name_linter (emmeans)
  emmeans::recover_data(object$call, stats::delete.response(object$terms), object$na.action,
                        ...)
}

emm_basis.nb_robust <- function(object, trms, xlev, grid, ...) {  # nolint: object_name_linter
  m <- stats::model.frame(trms, grid, na.action = stats::na.pass, xlev = xlev)
  x <- stats::model.matrix(trms, m, contrasts.arg = object$contrasts)
  bhat <- object$coefficients
  nbasis <- if (any(object$aliased)) {
    xf <- fit_design(object)
    estimability::nonest.basis(qr(xf[object$prior.weights > 0, , drop = FALSE]))
  } else {
    estimability::all.estble
  }
  misc <- emmeans::.std.link.labels(family.nb_robust(object), list())
  list(X = x, bhat = bhat, nbasis = nbasis, V = vcov.nb_robust(object, complete = FALSE),
       dffun = function(k, dfargs) Inf, dfargs = list(), misc = misc)
}

register_emmeans <- function(...) {
  if (isNamespaceLoaded("emmeans")) emmeans::.emm_register("nb_robust", "vestrano")
}

# ---- parameters -----------------------------------------------------------
# parameters' default method accepts only the classes insight knows; this one
# gives its table (z tests from the sandwich, no residual degrees of freedom).

model_parameters.nb_robust <- function(model, ci = 0.95, exponentiate = FALSE,  # nolint
                                       ...) {
  exponentiate <- check_flag(exponentiate, "exponentiate")
  tab <- summary.nb_robust(model)$coefficients
  keep <- !is.na(tab[, 1L])
  est <- tab[keep, 1L]
  se <- tab[keep, 2L]
  lim <- confint.nb_robust(model, names(est), level = ci)
  out <- data.frame(Parameter = names(est), Coefficient = unname(est), SE = unname(se),
                    CI = ci, CI_low = unname(lim[, 1L]), CI_high = unname(lim[, 2L]),
                    z = unname(tab[keep, 3L]), df_error = Inf, p = unname(tab[keep, 4L]),
                    stringsAsFactors = FALSE)
  if (exponentiate) {
    out$SE <- exp(out$Coefficient) * out$SE
    out[c("Coefficient", "CI_low", "CI_high")] <- exp(out[c("Coefficient", "CI_low", "CI_high")])
  }
  structure(out, ci = ci, exponentiate = exponentiate, n_obs = model$nobs,
            model_class = "nb_robust", test_statistic = "z-statistic", log_link = TRUE,
            coefficient_name = if (exponentiate) "IRR" else "Log-Mean",
            title = sprintf("Robust negative binomial fit (alpha = %s, sandwich standard errors)",
                            format(signif(model$alpha, 3L))),
            class = c("parameters_model", "see_parameters_model", "data.frame"))
}
