# The sandwich covariance of the robust negative binomial fit, shared by the
# fitter and by the tests of terms.
#
# With prior weights f_i, x-weights v_i and the unweighted terms u_i, the
# rows of the estimating function are psi_i = f_i v_i u_i. A prior weight is
# a frequency: f_i copies of observation i contribute f_i v_i u_i to the
# equations (so to the bread J) and f_i (v_i u_i)(v_i u_i)' to the meat,
# which is psi_i psi_i' / f_i and not psi_i psi_i'.

# The meat weights of the last pass of a fit, whose meat sum_i v_i g_i g_i'
# (g_i the unweighted terms) is then B = sum_i psi_i psi_i' / f_i: v_i =
# f_i x_i^2 for the prior weights f and x-weights x (rows of weight 0 have
# psi_i = 0 and are left out). NULL, the pass's default w_i^2 = f_i^2 x_i^2,
# when every prior weight is 0 or 1, where the two agree.
sandwich_meat_weights <- function(prior, xw) {
  if (all(prior == 0 | prior == 1)) NULL else prior * xw^2
}

# J^-1 B J^-T over the parameters `est`, in a (p + 1) x (p + 1) matrix of NA
# elsewhere; NA throughout when the Jacobian is singular there. The rows of
# J are scaled by the spread of the terms, the square root of B's diagonal.
robust_sandwich <- function(jacobian, meat, est) {
  k <- ncol(meat)
  cov <- matrix(NA_real_, k, k)
  if (!length(est)) return(cov)
  b <- meat[est, est, drop = FALSE]
  bread_inv <- scaled_inverse(jacobian[est, est, drop = FALSE], sqrt(pmax(diag(b), 0)))
  if (!is.null(bread_inv)) cov[est, est] <- bread_inv %*% b %*% t(bread_inv)
  cov
}

# The variance that stands for the infinite one of a separated coefficient
# (a factor level with only zero counts heads for minus infinity): so large
# that a Wald statistic in which the coefficient takes part gets nothing from
# it, yet finite, so that contrasts of the other coefficients (whose weight
# on it is 0) stay defined, as they are for glm, whose variance there is huge
# and finite too.
separated_variance <- function(beta) {
  (1e4 * max(1, abs(beta)))^2
}

# Which of the estimated coefficients (the columns of the reduced design)
# carry information: neither aliased nor separated.
estimable_columns <- function(object) {
  keep <- !object$aliased
  !object$separated[keep]
}

# The expected Jacobian and meat of the estimating functions at the model,
# E[d psi / d(beta, alpha)] and E[psi psi'] summed over the observations, for
# the score test (Heritier and Ronchetti's form, whose matrices are those of
# the model at the estimate; the empirical meat of a few dozen heavy-tailed
# terms per tested coefficient is noisy enough to make the test liberal).
#
# Both are sums over the observations of scalars of (mu_i, alpha) times x_i
# x_i', x_i or 1: the expectations of the unweighted terms g = (W (s1 - a1)
# mu, W (s2 - a2)), of their products and of their derivatives in eta and
# alpha, over the negative binomial distribution of the count. They are
# formed once per distinct mean (log mu rounded to a step of 1e-4, coarser
# when the supports would exceed two million points) by one pass of the
# robust equations over the support of each, up to its 1 - 1e-10 quantile,
# and passes at eta +- h and alpha (1 +- h) for the derivatives by central
# differences. The weights: frequency f_i times x-weight v_i in the
# Jacobian, f_i v_i^2 in the meat.
expected_sandwich_parts <- function(x, mu, alpha, grid, prior, xw) {
  used <- prior > 0
  x <- x[used, , drop = FALSE]
  lmu <- log(pmax(mu[used], 1e-300))
  f <- prior[used]
  v <- xw[used]
  size <- 1 / alpha
  step <- 1e-4
  repeat {
    key <- round(lmu / step)
    groups <- unique(key)
    mu_g <- exp(groups * step)
    ymax <- stats::qnbinom(1 - 1e-10, mu = mu_g, size = size)
    if (sum(ymax + 1) <= 2e6 || step > 0.05) break
    step <- step * 2
  }
  id <- rep(seq_along(mu_g), ymax + 1)
  yy <- sequence(ymax + 1) - 1
  pr <- stats::dnbinom(yy, mu = mu_g[id], size = size)
  pr <- pr / as.vector(rowsum(pr, id))[id]
  one <- matrix(1, length(yy), 1L)
  ones <- rep(1, length(yy))
  g_at <- function(shift, a) {
    robust_nb_pass(one, yy, log(mu_g[id]) + shift, ones, 0, a, grid, psi = TRUE)$psi
  }
  h <- 1e-5
  g <- g_at(0, alpha)
  d_eta <- (g_at(h, alpha) - g_at(-h, alpha)) / (2 * h)
  d_alpha <- (g_at(0, alpha * (1 + h)) - g_at(0, alpha * (1 - h))) / (2 * h * alpha)
  e <- rowsum(pr * cbind(g[, 1L]^2, g[, 1L] * g[, 2L], g[, 2L]^2, d_eta, d_alpha), id,
              reorder = FALSE)
  e <- e[match(key, groups), , drop = FALSE]
  p <- ncol(x)
  jw <- f * v
  mw <- f * v^2
  jac <- meat <- matrix(0, p + 1L, p + 1L)
  a <- p + 1L
  jac[-a, -a] <- crossprod(x * (jw * e[, 4L]), x)
  jac[a, -a] <- colSums(x * (jw * e[, 5L]))
  jac[-a, a] <- colSums(x * (jw * e[, 6L]))
  jac[a, a] <- sum(jw * e[, 7L])
  meat[-a, -a] <- crossprod(x * (mw * e[, 1L]), x)
  meat[-a, a] <- meat[a, -a] <- colSums(x * (mw * e[, 2L]))
  meat[a, a] <- sum(mw * e[, 3L])
  list(jacobian = jac, meat = meat)
}
