# A pure-R pass of the robust negative binomial estimating equations, written
# from the mathematics: vectorised scores (digamma for the dispersion score),
# bilinear interpolation of the tables on any increasing axes, the weight the
# grid was made for (reference_weight()), and the Jacobian by central
# differences. It returns the list that the native pass returns; the meat is
# crossprod(psi).

reference_nb_pass <- function(x, y, offset, w, beta, alpha, grid, psi = FALSE) {
  n <- length(y)
  p <- ncol(x)
  eval_at <- function(beta, alpha) {
    eta <- drop(x %*% beta) + offset
    mu <- exp(eta)
    tm <- reference_terms(grid, mu, alpha)
    u <- 1 + alpha * mu
    s1 <- y / mu - (alpha * y + 1) / u
    s2 <- if (alpha == 0) ((y - mu)^2 - y) / 2 else
      (-(digamma(y + 1 / alpha) - digamma(1 / alpha)) + log(u)) / alpha^2 +
        y / alpha - (y + 1 / alpha) * mu / u
    d1 <- s1 - tm$v1
    d2 <- s2 - tm$v2
    z1 <- tm$m11 * d1 + tm$m12 * d2
    z2 <- tm$m21 * d1 + tm$m22 * d2
    wt <- reference_weight(z1 * z1 + z2 * z2, tm$c, grid$weight)
    # Rows of weight 0 add nothing, even where their scores are not numbers.
    used <- w > 0 & wt > 0
    f1 <- ifelse(used, w * wt * d1 * mu, 0)
    f2 <- ifelse(used, w * wt * d2, 0)
    list(psi = cbind(x * f1, f2, deparse.level = 0L), mu = mu, eta = eta, wt = wt,
         a1 = tm$v1, a2 = tm$v2, c = tm$c, outside = tm$outside)
  }
  at <- eval_at(beta, alpha)
  theta <- c(beta, alpha)
  jac <- matrix(0, p + 1L, p + 1L)
  for (k in seq_len(p + 1L)) {
    h <- 1e-6 * max(abs(theta[k]), if (k > p) alpha else 1)
    up <- theta
    dn <- theta
    # At the Poisson limit alpha = 0 the derivative is one-sided, from
    # alpha = h and 2h (second order).
    if (k > p && alpha == 0) {
      h <- 1e-4
      f1 <- colSums(eval_at(beta, h)$psi)
      f2 <- colSums(eval_at(beta, 2 * h)$psi)
      jac[, k] <- (4 * f1 - f2 - 3 * colSums(eval_at(beta, 0)$psi)) / (2 * h)
      next
    }
    up[k] <- up[k] + h
    dn[k] <- dn[k] - h
    fu <- colSums(eval_at(up[seq_len(p)], up[p + 1L])$psi)
    fd <- colSums(eval_at(dn[seq_len(p)], dn[p + 1L])$psi)
    jac[, k] <- (fu - fd) / (2 * h)
  }
  list(sum = colSums(at$psi), jacobian = jac, meat = crossprod(at$psi),
       wsum = sum(w * at$wt), wtotal = sum(w), psi = if (psi) at$psi else NULL, mu = at$mu,
       eta = at$eta, weights = at$wt, a1 = at$a1, a2 = at$a2, c = at$c, outside = at$outside)
}

# The robustness weight at the squared norm r2 = |z|^2 and the bound c: the
# Huber-type min(1, c/|z|) (1 where the ratio is not a number), or Tukey's
# biweight (1 - |z|^2/c^2)^2 below the bound and 0 from it on (0 where the
# ratio is not a number).
reference_weight <- function(r2, c, kind = NULL) {
  if (is.null(kind) || identical(kind, "huber")) {
    wt <- c / sqrt(r2)
    wt[is.na(wt) | wt > 1] <- 1
    return(wt)
  }
  stopifnot(identical(kind, "biweight"))
  q <- r2 / c^2
  ifelse(!is.na(q) & q < 1, (1 - q)^2, 0)
}

# Bilinear interpolation of the seven tables on any increasing axes, the
# tables continued as constants beyond the range.
reference_terms <- function(grid, mu, alpha) {
  ag <- grid$agrid
  mg <- grid$mgrid
  outside <- c(sum(alpha < ag[1L]) * length(mu), sum(alpha > ag[length(ag)]) * length(mu),
               sum(mu < mg[1L]), sum(mu > mg[length(mg)]))
  a <- min(max(alpha, ag[1L]), ag[length(ag)])
  m <- pmin(pmax(mu, mg[1L]), mg[length(mg)])
  i <- findInterval(a, ag, all.inside = TRUE)
  j <- findInterval(m, mg, all.inside = TRUE)
  t <- (a - ag[i]) / (ag[i + 1L] - ag[i])
  u <- (m - mg[j]) / (mg[j + 1L] - mg[j])
  na <- length(ag)
  at <- function(tab) {
    (1 - t) * (1 - u) * tab[i + na * (j - 1L)] + t * (1 - u) * tab[i + 1L + na * (j - 1L)] +
      (1 - t) * u * tab[i + na * j] + t * u * tab[i + 1L + na * j]
  }
  tb <- grid$tables
  list(c = at(tb$tc), m11 = at(tb$tm11), m12 = at(tb$tm12), m21 = at(tb$tm21),
       m22 = at(tb$tm22), v1 = at(tb$tv1), v2 = at(tb$tv2), outside = as.integer(outside))
}

# A seeded negative binomial regression: three covariates (two normal, one
# binary), log mu = 1 + 0.5 x1 - 0.3 x2 + 0.4 x3.
nb_regression_data <- function(n, alpha, seed) {
  withr_seed <- saved_seed()
  set.seed(seed)
  on.exit(restore_seed(withr_seed))
  x1 <- stats::rnorm(n)
  x2 <- stats::rnorm(n)
  x3 <- stats::rbinom(n, 1, 0.5)
  mu <- exp(1 + 0.5 * x1 - 0.3 * x2 + 0.4 * x3)
  data.frame(y = stats::rnbinom(n, mu = mu, size = 1 / alpha), x1 = x1, x2 = x2, x3 = x3)
}

nb_regression_beta <- c(`(Intercept)` = 1, x1 = 0.5, x2 = -0.3, x3 = 0.4)

saved_seed <- function() {
  if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
}

restore_seed <- function(seed) {
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
  } else {
    assign(".Random.seed", seed, envir = globalenv())
  }
}
