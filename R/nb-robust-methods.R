# Methods of the "nb_robust" fit. Standard errors come from the sandwich
# J^-1 B J^-T; there is no likelihood, so no logLik, AIC or deviance (see
# R/nb-robust-anova.R for the tests that take the likelihood ratio's place).

print.nb_robust <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:  ", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  if (length(stats::coef(x))) {
    cat("Coefficients:\n")
    print.default(format(stats::coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  }
  cat(sprintf("\nDispersion alpha: %s (theta = 1/alpha: %s)%s\n",
              format(signif(x$alpha, digits)), format(signif(x$theta, digits)),
              alpha_edge_note(x$alpha_at_edge, x$alpha, ", at ")))
  cat(sprintf("Robust fit: %s after %d iterations; %d of %d observations down-weighted%s\n",
              x$status, x$iter, sum(x$robustness_weights < 1 & x$prior.weights > 0), x$nobs,
              rejected_note(x)))
  invisible(x)
}

# The weight of a fit ("huber" for fits made before there was a choice).
fit_weight <- function(object) if (is.null(object$weight)) "huber" else object$weight

# What a redescending fit adds to the count of down-weighted observations.
rejected_note <- function(object) {
  if (fit_weight(object) == "huber") return("")
  sprintf(" (biweight: %d with weight 0)", length(object$rejected))
}

summary.nb_robust <- function(object, ...) {
  est <- stats::coef(object)
  se <- rep(NA_real_, length(est))
  v <- vcov.nb_robust(object, complete = TRUE)
  se <- sqrt(diag(v))
  z <- est / se
  table <- cbind(Estimate = est, `Std. Error` = se, `z value` = z,
                 `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  rw <- object$robustness_weights[object$prior.weights > 0]
  structure(list(call = object$call, coefficients = table,
                 aliased = stats::setNames(object$aliased, names(est)),
                 dispersion = rbind(alpha = c(Estimate = object$alpha,
                                              `Std. Error` = object$SE.alpha),
                                    theta = c(object$theta, object$SE.theta)),
                 alpha_at_edge = object$alpha_at_edge, converged = object$converged,
                 status = object$status, iter = object$iter, nobs = object$nobs,
                 df.residual = object$df.residual, weights = stats::quantile(rw),
                 downweighted = sum(rw < 1), rejected = rejected_note(object),
                 efficiency = object$grid_info$efficiency,
                 grid_info = object$grid_info),
            class = "summary.nb_robust")
}

print.summary.nb_robust <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    signif.stars = getOption("show.signif.stars"), ...) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat("Robustness weights:\n")
  print(stats::setNames(format(x$weights, digits = digits),
                        c("Min", "1Q", "Median", "3Q", "Max")), quote = FALSE)
  cat(sprintf("%d of %d observations down-weighted%s\n\n", x$downweighted, x$nobs,
              if (is.null(x$rejected)) "" else x$rejected))
  nal <- sum(x$aliased)
  if (nal) {
    cat(sprintf("Coefficients: (%d not defined because of singularities)\n", nal))
  } else {
    cat("Coefficients:\n")
  }
  stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                      na.print = "NA", ...)
  cat("(standard errors from the sandwich estimator)\n\n")
  cat("Dispersion (variance mu + alpha mu^2, theta = 1/alpha):\n")
  print(format(signif(x$dispersion, digits)), quote = FALSE)
  if (isTRUE(x$alpha_at_edge)) cat(alpha_edge_note(TRUE, x$dispersion[[1L]], "alpha is at "), "\n")
  cat(sprintf("\nEfficiency at the model: %s; %s after %d iterations\n",
              format(x$efficiency), x$status, x$iter))
  invisible(x)
}

vcov.nb_robust <- function(object, complete = TRUE, alpha = FALSE, ...) {
  coef <- object$coefficients
  nm <- c(names(coef), if (alpha) "alpha")
  v <- matrix(NA_real_, length(nm), length(nm), dimnames = list(nm, nm))
  keep <- which(!object$aliased)
  p <- length(keep)
  idx <- c(keep, if (alpha) length(coef) + 1L)
  src <- c(seq_len(p), if (alpha) p + 1L)
  v[idx, idx] <- object$vcov[src, src]
  if (!complete) {
    drop <- c(which(object$aliased))
    if (length(drop)) v <- v[-drop, -drop, drop = FALSE]
  }
  v
}

coef.nb_robust <- function(object, ...) object$coefficients

# Wald intervals from the sandwich; alpha's on the log scale (where its
# estimate is closer to normal and the interval stays positive), taken back.
confint.nb_robust <- function(object, parm, level = 0.95, ...) {
  coefs <- names(object$coefficients)
  all <- c(coefs, "alpha")
  if (missing(parm)) parm <- coefs
  if (is.numeric(parm)) {
    if (anyNA(parm) || any(parm < 1 | parm > length(all))) {
      stop_arg("'parm' must name coefficients or \"alpha\", or give their positions")
    }
    parm <- all[parm]
  }
  if (!is.character(parm) || !all(parm %in% all)) {
    stop_arg("'parm' must name coefficients or \"alpha\", or give their positions")
  }
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    stop_arg("'level' must be a number in (0, 1)")
  }
  a <- (1 - level) / 2
  z <- stats::qnorm(1 - a)
  ci <- matrix(NA_real_, length(parm), 2L,
               dimnames = list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE,
                                                  scientific = FALSE, digits = 3L), "%")))
  b <- parm[parm != "alpha"]
  if (length(b)) {
    se <- sqrt(diag(vcov.nb_robust(object)))[b]
    ci[b, ] <- object$coefficients[b] + outer(se, c(-z, z))
  }
  if ("alpha" %in% parm) {
    if (!(object$alpha > 0) || !is.finite(object$SE.alpha)) {
      message(if (!(object$alpha > 0)) {
        "alpha is 0 (the Poisson model): no Wald interval on the log scale; the interval is NA"
      } else {
        "alpha is held at the edge of the correction grid, not estimated: its interval is NA"
      })
    } else {
      ci["alpha", ] <- object$alpha * exp(c(-z, z) * object$SE.alpha / object$alpha)
    }
  }
  ci
}

family.nb_robust <- function(object, ...) {
  if (!(object$alpha > 0) || !is.finite(object$theta)) return(stats::poisson(link = "log"))
  if (!requireNamespace("MASS", quietly = TRUE)) {
    stop(no_method_error("family() of a negative binomial fit needs the MASS package",
                         "nb_robust_unsupported"))
  }
  MASS::negative.binomial(object$theta, link = "log")
}

# The tests of the fit are asymptotic (z and chi-squared): no residual
# degrees of freedom for t or F distributions. The field df.residual keeps
# n - rank, as glm has it.
df.residual.nb_robust <- function(object, ...) Inf

nobs.nb_robust <- function(object, ...) object$nobs

formula.nb_robust <- function(x, ...) stats::formula(x$terms)

model.frame.nb_robust <- function(formula, ...) {
  if (!is.null(formula$model)) return(formula$model)
  cl <- formula$call
  m <- match(c("formula", "data", "subset", "weights", "na.action", "offset"), names(cl), 0L)
  cl <- cl[c(1L, m)]
  cl$drop.unused.levels <- TRUE
  cl[[1L]] <- quote(stats::model.frame)
  cl$formula <- formula$terms
  env <- environment(formula$terms)
  if (is.null(env)) env <- parent.frame()
  eval(cl, env)
}

# The design matrix of the fit (all columns, aliased ones too), kept or made
# again. [[ ]], not $: "x" would match "x_weights" partially.
fit_design <- function(object) {
  if (!is.null(object[["x"]])) return(object[["x"]])
  stats::model.matrix(object$terms, stats::model.frame(object), object$contrasts)
}

# The counts of the fit, also when it was made with y = FALSE.
fit_response <- function(object) {
  if (!is.null(object$y)) return(object$y)
  as.double(stats::model.response(stats::model.frame(object)))
}

residuals.nb_robust <- function(object, type = c("deviance", "pearson", "response", "working"),
                                ...) {
  type <- match.arg(type)
  mu <- object$fitted.values
  y <- fit_response(object)
  pw <- object$prior.weights
  r <- switch(type,
    response = y - mu,
    working = (y - mu) / mu,
    pearson = (y - mu) * sqrt(pw) / sqrt(mu + object$alpha * mu^2),
    deviance = {
      th <- object$theta
      # The unit deviance of the negative binomial with theta = 1/alpha; the
      # y log(y / mu) term is 0 at y = 0.
      ylog <- ifelse(y > 0, y * log(y / mu), 0)
      d <- 2 * pw * (ylog - (y + th) * log((y + th) / (mu + th)))
      sign(y - mu) * sqrt(pmax(d, 0))
    })
  stats::naresid(object$na.action, r)
}

# As for glm, the prior weights by default.
weights.nb_robust <- function(object, type = c("prior", "robustness", "combined", "x"), ...) {
  type <- match.arg(type)
  w <- switch(type, combined = object$weights, robustness = object$robustness_weights,
              prior = object$prior.weights, x = object$x_weights)
  stats::naresid(object$na.action, w)
}

predict.nb_robust <- function(object, newdata = NULL, type = c("link", "response", "terms"),
                              se.fit = FALSE, terms = NULL, na.action = stats::na.pass, ...) {
  type <- match.arg(type)
  se.fit <- check_flag(se.fit, "se.fit")
  beta <- object$coefficients
  keep <- !object$aliased
  if (is.null(newdata)) {
    eta <- object$linear.predictors
    if (se.fit || type == "terms") {
      xm <- fit_design(object)
    }
  } else {
    if (!is.data.frame(newdata) && !is.list(newdata)) {
      stop_arg("'newdata' must be a data frame or a list")
    }
    tt <- stats::delete.response(object$terms)
    mf <- stats::model.frame(tt, newdata, na.action = na.action, xlev = object$xlevels)
    xm <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    off <- rep(0, nrow(xm))
    if (!is.null(oi <- attr(tt, "offset"))) {
      for (i in oi) off <- off + eval(attr(tt, "variables")[[i + 1L]], newdata)
    }
    if (!is.null(object$call$offset)) off <- off + eval(object$call$offset, newdata)
    eta <- drop(xm[, keep, drop = FALSE] %*% beta[keep]) + off
  }
  if (type == "terms") return(predict_terms(object, xm, terms, se.fit, is.null(newdata)))
  fit <- if (type == "link") eta else exp(eta)
  if (is.null(newdata)) fit <- stats::napredict(object$na.action, fit)
  if (!se.fit) return(fit)
  v <- object$vcov[seq_len(sum(keep)), seq_len(sum(keep)), drop = FALSE]
  xk <- xm[, keep, drop = FALSE]
  se <- sqrt(rowSums((xk %*% v) * xk))
  # A row with a separated coefficient has the infinite variance of its
  # estimate; the others never see it (its covariances are 0).
  gone <- object$separated[keep]
  if (any(gone)) se[rowSums(xk[, gone, drop = FALSE] != 0) > 0] <- Inf
  if (type == "response") se <- se * exp(eta)
  if (is.null(newdata)) se <- stats::napredict(object$na.action, se)
  list(fit = fit, se.fit = se, residual.scale = 1)
}

# The contributions of the terms to the linear predictor, centred at the
# means of the fitted design's columns as predict.lm() centres them, with
# their sum's constant in attribute "constant".
predict_terms <- function(object, xm, terms, se.fit, fitted) {
  keep <- which(!object$aliased)
  beta <- object$coefficients[keep]
  xfit <- if (fitted) xm else fit_design(object)
  used <- object$prior.weights > 0
  # Without an intercept there is nothing to centre at, as in predict.lm().
  avx <- if (attr(object$terms, "intercept") > 0L) colMeans(xfit[used, keep, drop = FALSE]) else
    numeric(length(keep))
  xc <- sweep(xm[, keep, drop = FALSE], 2L, avx)
  assign <- attr(xfit, "assign")[keep]
  labels <- attr(object$terms, "term.labels")
  if (is.null(terms)) terms <- labels
  if (!is.character(terms) || !all(terms %in% labels)) {
    stop_arg("'terms' must name terms of the fit")
  }
  v <- object$vcov[seq_along(keep), seq_along(keep), drop = FALSE]
  fit <- se <- matrix(0, nrow(xm), length(terms), dimnames = list(rownames(xm), terms))
  for (k in seq_along(terms)) {
    cols <- which(assign == match(terms[k], labels))
    fit[, k] <- xc[, cols, drop = FALSE] %*% beta[cols]
    if (se.fit) {
      xk <- xc[, cols, drop = FALSE]
      se[, k] <- sqrt(rowSums((xk %*% v[cols, cols, drop = FALSE]) * xk))
    }
  }
  attr(fit, "constant") <- if (any(assign == 0L)) sum(avx * beta) else 0
  if (fitted) {
    fit <- stats::napredict(object$na.action, fit)
    if (se.fit) se <- stats::napredict(object$na.action, se)
  }
  if (!se.fit) return(fit)
  list(fit = fit, se.fit = se, residual.scale = 1)
}

# Two displays: the robustness weights against the Pearson residuals, and a
# normal QQ plot of the mid-quantile residuals qnorm((F(y - 1) + F(y)) / 2),
# F the fitted negative binomial distribution (no random numbers drawn).
plot.nb_robust <- function(x, which = 1:2, ask = length(which) > 1L && grDevices::dev.interactive(),
                           ...) {
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) || !all(which %in% 1:2)) {
    stop_arg("'which' must be 1, 2 or both")
  }
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old), add = TRUE)
  }
  used <- x$prior.weights > 0
  mu <- x$fitted.values[used]
  y <- fit_response(x)[used]
  if (1 %in% which) {
    r <- (y - mu) / sqrt(mu + x$alpha * mu^2)
    do.call(graphics::plot, c(list(r, x$robustness_weights[used]),
                              utils::modifyList(list(xlab = "Pearson residual",
                                                     ylab = "robustness weight", ylim = c(0, 1),
                                                     main = "Robustness weights"), list(...))))
    graphics::abline(h = 1, lty = 3)
  }
  if (2 %in% which) {
    lo <- stats::pnbinom(y - 1, size = x$theta, mu = mu)
    hi <- stats::pnbinom(y, size = x$theta, mu = mu)
    q <- stats::qnorm((lo + hi) / 2)
    do.call(stats::qqnorm, c(list(q), utils::modifyList(list(main = "Mid-quantile residuals"),
                                                       list(...))))
    stats::qqline(q, lty = 2)
  }
  invisible(x)
}

# For the sandwich package: the per-observation terms and the bread in its
# convention, sandwich = bread meat bread / n with meat = crossprod(estfun) / n.
# The terms are not kept in the fit: they come from one pass at the
# estimate over the design made again.
estfun.nb_robust <- function(x, ...) {  # nolint: object_name_linter (sandwich's generic)
  est <- fit_parameters(x)
  psi <- fit_terms(x)[, est, drop = FALSE]
  colnames(psi) <- colnames(x$vcov)[est]
  psi
}

# psi_i of every observation at the estimate, n x (p + 1) (rows of weight 0
# are 0).
fit_terms <- function(object) {
  xm <- fit_design(object)[, !object$aliased, drop = FALSE]
  n <- nrow(xm)
  off <- if (is.null(object$offset)) rep.int(0, n) else object$offset
  w <- object$prior.weights * object$x_weights
  robust_nb_pass(xm, fit_response(object), off, w, object$coefficients[!object$aliased],
                 object$alpha, object$grid, psi = TRUE, rows = FALSE,
                 threads = object$control$threads)$psi
}

bread.nb_robust <- function(x, ...) {  # nolint: object_name_linter (sandwich's generic)
  est <- fit_parameters(x)
  n <- length(x$prior.weights)
  b <- -n * scaled_inverse(x$jacobian[est, est, drop = FALSE],
                           sqrt(pmax(diag(x$meat)[est], 0)))
  dimnames(b) <- list(colnames(x$vcov)[est], colnames(x$vcov)[est])
  b
}

fit_parameters <- function(x) {
  p <- sum(!x$aliased)
  if (isTRUE(x$alpha_at_edge)) seq_len(p) else seq_len(p + 1L)
}

# Where alpha is held: the Poisson limit (counts not over-dispersed), or the
# lowest node of a grid given without the limit.
alpha_edge_note <- function(at_edge, alpha, lead) {
  if (!isTRUE(at_edge)) return("")
  paste0(lead, if (isTRUE(alpha == 0)) "the Poisson limit (the counts are not over-dispersed)" else
    "the lower edge of the correction grid")
}
