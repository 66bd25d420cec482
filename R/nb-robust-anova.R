# Tests of nested robust negative binomial fits: anova() for a sequence of
# fits (or the terms of one fit, added in order) and drop1().
#
# There is no likelihood, so no likelihood-ratio test. Two tests take its
# place, both chi-squared on the number of restrictions:
#
# - Wald: with the larger fit's estimate b and sandwich covariance V, and L
#   the restrictions that take its linear predictor into the span of the
#   smaller design, W = (L b)' (L V L')^-1 (L b).
# - Score (Rao), the generalized score test for M-estimators (Boos 1992,
#   "On generalized score tests", The American Statistician 46; Heritier and
#   Ronchetti 1994, JASA 89): the larger model's estimating functions at the
#   smaller fit's estimate padded with zeros. With U their sum (U1 = 0 for
#   the nuisance parameters, the coefficients of the smaller fit and alpha),
#   J their Jacobian and M the variance of one term, the statistic is
#   U2' S^-1 U2 with S = D M D', D = [-J21 J11^-1, I]: the variance of
#   U2 - J21 J11^-1 U1, which is what U2 becomes once the nuisance
#   parameters are re-estimated. As Heritier and Ronchetti have them, J and M
#   are the expectations at the model at the smaller fit's estimate
#   (expected_sandwich_parts()); the empirical meat, noisy with a few dozen
#   terms per tested coefficient, makes the test liberal at small n. It
#   needs only the smaller fit.
#
# The larger design is written as [smaller design, Z], Z the columns of the
# larger one that leave the span of the smaller (both tests are invariant
# under a change of basis of the larger model), so that the padding with
# zeros is exact whatever the parametrisation.
#
# A separated coefficient (a level with only zero counts) carries no
# information: the Wald test leaves it out as the fit without that level
# would, and the score test leaves it out of the nuisance parameters (its
# terms vanish with its means).

anova.nb_robust <- function(object, ..., test = c("Wald", "score")) {
  test <- match.arg(test)
  dots <- list(...)
  if (length(dots) && !is.null(names(dots)) && any(nzchar(names(dots)))) {
    stop_arg("'%s' is not an argument of anova() for nb_robust fits",
             names(dots)[nzchar(names(dots))][1L])
  }
  fits <- c(list(object), dots)
  if (!all(vapply(fits, inherits, logical(1), "nb_robust"))) {
    stop_arg("'...' must hold nb_robust fits only")
  }
  if (length(fits) == 1L) return(anova_terms(object, test))

  parts <- lapply(fits, test_parts)
  for (k in seq_along(parts)[-1L]) same_observations(parts[[1L]], parts[[k]], k)
  rdf <- vapply(parts, function(a) a$df_residual, numeric(1))
  df <- stat <- rep(NA_real_, length(fits))
  for (k in seq_along(parts)[-1L]) {
    a <- parts[[k - 1L]]
    b <- parts[[k]]
    big <- if (a$rank >= b$rank) a else b
    small <- if (a$rank >= b$rank) b else a
    r <- nested_test(big, small, test, k)
    df[k] <- r$df * sign(rdf[k - 1L] - rdf[k])
    stat[k] <- r$statistic
  }
  table <- data.frame(rdf, df, stat, stats::pchisq(stat, abs(df), lower.tail = FALSE),
                      check.names = FALSE)
  names(table) <- c("Resid. Df", "Df", stat_name(test), "Pr(>Chi)")
  rownames(table) <- as.character(seq_along(fits))
  forms <- vapply(fits, function(f) paste(deparse(stats::formula(f)), collapse = " "),
                  character(1))
  structure(table, heading = c(test_heading(test),
                               paste0("Model ", seq_along(forms), ": ", forms, collapse = "\n")),
            class = c("anova", "data.frame"))
}

# The terms of one fit, added in order: the fits of the first k terms are
# made here (with the fit's control, prior weights and offset).
anova_terms <- function(object, test) {
  part <- test_parts(object)
  assign <- attr(part$x, "assign")
  labels <- attr(object$terms, "term.labels")
  nt <- length(labels)
  sub <- lapply(0:nt, function(k) {
    cols <- which(assign <= k)
    if (!length(cols)) return(NULL)
    if (k == nt) return(part)
    refit_columns(object, part, cols)
  })
  df <- stat <- rep(NA_real_, nt + 1L)
  rdf <- vapply(sub, function(s) if (is.null(s)) NA_real_ else s$df_residual, numeric(1))
  for (k in seq_len(nt)) {
    if (is.null(sub[[k]])) next
    r <- nested_test(sub[[k + 1L]], sub[[k]], test, k + 1L)
    df[k + 1L] <- r$df
    stat[k + 1L] <- r$statistic
  }
  table <- data.frame(df, rdf, stat, stats::pchisq(stat, df, lower.tail = FALSE),
                      check.names = FALSE)
  names(table) <- c("Df", "Resid. Df", stat_name(test), "Pr(>Chi)")
  rownames(table) <- c("NULL", labels)
  structure(table, heading = c(test_heading(test),
                               paste0("Terms added sequentially (first to last)\n\nResponse: ",
                                      deparse(object$terms[[2L]]))),
            class = c("anova", "data.frame"))
}

drop1.nb_robust <- function(object, scope, test = c("Wald", "score"), ...) {
  test <- match.arg(test)
  part <- test_parts(object)
  assign <- attr(part$x, "assign")
  labels <- attr(object$terms, "term.labels")
  scope <- if (missing(scope)) stats::drop.scope(object) else {
    if (!is.character(scope)) scope <- attr(stats::terms(stats::update.formula(object, scope)),
                                            "term.labels")
    scope
  }
  if (!all(scope %in% labels)) stop_arg("'scope' must name terms of the fit")
  df <- stat <- rep(NA_real_, length(scope) + 1L)
  for (k in seq_along(scope)) {
    cols <- which(assign != match(scope[k], labels))
    small <- if (test == "Wald") list(x = part$x[, cols, drop = FALSE],
                                      aliased = part$aliased[cols])
    else refit_columns(object, part, cols)
    r <- nested_test(part, small, test, NULL)
    df[k + 1L] <- r$df
    stat[k + 1L] <- r$statistic
  }
  table <- data.frame(df, stat, stats::pchisq(stat, df, lower.tail = FALSE), check.names = FALSE)
  names(table) <- c("Df", stat_name(test), "Pr(>Chi)")
  rownames(table) <- c("<none>", scope)
  structure(table, heading = c(paste("Single term deletions;", test_heading(test)),
                               paste("Model:", paste(deparse(stats::formula(object)),
                                                     collapse = " "))),
            class = c("anova", "data.frame"))
}

stat_name <- function(test) if (test == "Wald") "Wald" else "Score"

test_heading <- function(test) {
  if (test == "Wald") {
    "Robust Wald tests (sandwich covariance; chi-squared)\n"
  } else {
    "Robust score (Rao) tests (at the smaller fit, matrices of the model; chi-squared)\n"
  }
}

# What the tests need of a fit: its full design (aliased columns included),
# and the fields of the estimate.
test_parts <- function(object) {
  x <- fit_design(object)
  off <- object$offset
  if (is.null(off)) off <- rep(0, nrow(x))
  list(x = x, y = fit_response(object), prior = object$prior.weights, offset = off,
       xw = object$x_weights, coefficients = object$coefficients, aliased = object$aliased,
       separated = object$separated, alpha = object$alpha, at_floor = object$alpha_at_edge,
       vcov = object$vcov, grid = object$grid, rank = object$rank,
       df_residual = object$df.residual, converged = object$converged)
}

# A fit of the columns `cols` of the design, as nb_robust() would make it:
# the same control, and the caller's grid where the fit was given one.
refit_columns <- function(object, part, cols) {
  given <- object$grid_info$source %in% c("given", "shipped")
  xs <- part$x[, cols, drop = FALSE]
  f <- nb_robust_fit(xs, part$y, weights = part$prior, offset = part$offset,
                     control = object$control, grid = if (given) object$grid)
  p <- test_parts(c(f, list(x = xs)))
  attr(p$x, "assign") <- attr(part$x, "assign")[cols]
  p
}

same_observations <- function(a, b, k) {
  if (length(a$y) != length(b$y) || !isTRUE(all.equal(a$y, b$y, check.attributes = FALSE)) ||
      !isTRUE(all.equal(a$prior, b$prior, check.attributes = FALSE)) ||
      !isTRUE(all.equal(a$offset, b$offset, check.attributes = FALSE))) {
    stop_arg(paste0("fit %d of '...' must be made on the same observations (counts, prior ",
                    "weights and offset) as 'object'"), k)
  }
}

# The columns of `big` (a design, rows of positive weight) that leave the
# span of `small`, as a pivoted selection; NULL when `small` is not nested
# in `big`.
complement_columns <- function(big, small) {
  if (ncol(small) && ncol(big)) {
    back <- qr.resid(qr(big), small)
    if (max(abs(back)) > 1e-7 * max(1, abs(small))) return(NULL)
  }
  res <- if (ncol(small)) qr.resid(qr(small), big) else big
  # A column of `big` in the span of `small` leaves a residual of rounding
  # size, which qr() would measure against itself: measured against the
  # column instead, and set to 0.
  size <- sqrt(colSums(big^2))
  res[, sqrt(colSums(res^2)) <= 1e-7 * size] <- 0
  q <- qr(sweep(res, 2L, pmax(size, 1e-300), "/"), tol = 1e-7)
  list(columns = sort(q$pivot[seq_len(q$rank)]))
}

nested_test <- function(big, small, test, k) {
  used <- big$prior > 0
  xs <- small$x[, !small$aliased, drop = FALSE]
  xb <- big$x[, !big$aliased, drop = FALSE]
  comp <- complement_columns(xb[used, , drop = FALSE], xs[used, , drop = FALSE])
  if (is.null(comp)) {
    stop_arg("the fits %s must be nested: the smaller design must lie in the span of the larger",
             if (is.null(k)) "" else sprintf("%d and %d", k - 1L, k))
  }
  if (!length(comp$columns)) {
    stop_arg("the fits %s have the same design: there is nothing to test",
             if (is.null(k)) "" else sprintf("%d and %d", k - 1L, k))
  }
  if (test == "Wald") wald_nested(big, xs[used, , drop = FALSE], used) else
    score_nested(small, xs, xb[, comp$columns, drop = FALSE])
}

wald_nested <- function(big, xs, used) {
  est <- estimable_columns(big)
  xb <- big$x[used, !big$aliased, drop = FALSE][, est, drop = FALSE]
  b <- big$coefficients[!big$aliased][est]
  v <- big$vcov[seq_along(est), seq_along(est), drop = FALSE][est, est, drop = FALSE]
  res <- if (ncol(xs)) qr.resid(qr(xs), xb) else xb
  # The restrictions: the directions of the coefficients that move the
  # linear predictor out of the smaller span (the columns scaled to unit
  # length, so that the rank does not depend on their units).
  size <- pmax(sqrt(colSums(xb^2)), 1e-300)
  sv <- svd(sweep(res, 2L, size, "/"))
  sv$v <- sv$v * size
  df <- sum(sv$d > 1e-7)
  if (df == 0L) return(list(df = 0L, statistic = 0))
  l <- t(sv$v[, seq_len(df), drop = FALSE])
  lb <- drop(l %*% b)
  lv <- l %*% v %*% t(l)
  stat <- tryCatch(sum(lb * solve(lv, lb)), error = function(e) NA_real_)
  list(df = df, statistic = stat)
}

score_nested <- function(small, xs, z) {
  if (!isTRUE(small$converged)) {
    stop_arg("the smaller fit did not converge: its score test would not be one")
  }
  ps <- ncol(xs)
  q <- ncol(z)
  xa <- cbind(xs, z)
  theta <- c(small$coefficients[!small$aliased], rep(0, q))
  w <- small$prior * small$xw
  pass <- robust_nb_pass(xa, small$y, small$offset, w, theta, small$alpha, small$grid,
                         psi = TRUE)
  nuis <- c(which(!small$separated[!small$aliased]), if (!small$at_floor) ps + q + 1L)
  tested <- ps + seq_len(q)
  ex <- expected_sandwich_parts(xa, pass$mu, small$alpha, small$grid, small$prior, small$xw)
  jac <- ex$jacobian
  j11_inv <- tryCatch(solve(jac[nuis, nuis, drop = FALSE]), error = function(e) NULL)
  if (is.null(j11_inv)) return(list(df = q, statistic = NA_real_))
  idx <- c(nuis, tested)
  d <- cbind(-jac[tested, nuis, drop = FALSE] %*% j11_inv, diag(q))
  u <- drop(d %*% pass$sum[idx])
  s <- d %*% ex$meat[idx, idx, drop = FALSE] %*% t(d)
  stat <- tryCatch(sum(u * solve(s, u)), error = function(e) NA_real_)
  list(df = q, statistic = stat)
}
