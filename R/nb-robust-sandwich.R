# The sandwich covariance of the robust negative binomial fit, shared by the
# fitter and by the tests of terms.
#
# With prior weights f_i, x-weights v_i and the unweighted terms u_i, the
# rows of the estimating function are psi_i = f_i v_i u_i. A prior weight is
# a frequency: f_i copies of observation i contribute f_i v_i u_i to the
# equations (so to the bread J) and f_i (v_i u_i)(v_i u_i)' to the meat,
# which is psi_i psi_i' / f_i and not psi_i psi_i'.

# B = sum_i psi_i psi_i' / f_i over the columns `est` (rows of weight 0 have
# psi_i = 0 and are left out).
frequency_meat <- function(psi, prior, est) {
  used <- prior > 0
  crossprod(psi[used, est, drop = FALSE] / sqrt(prior[used]))
}

# J^-1 B J^-T over the parameters `est`, in a (p + 1) x (p + 1) matrix of NA
# elsewhere; NA throughout when the Jacobian is singular there.
robust_sandwich <- function(jacobian, psi, prior, est) {
  k <- ncol(psi)
  cov <- matrix(NA_real_, k, k)
  if (!length(est)) return(cov)
  bread_inv <- scaled_inverse(jacobian[est, est, drop = FALSE],
                              sqrt(colSums(psi[, est, drop = FALSE]^2)))
  if (!is.null(bread_inv)) {
    cov[est, est] <- bread_inv %*% frequency_meat(psi, prior, est) %*% t(bread_inv)
  }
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
