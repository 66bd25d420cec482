# The defining equations of the correction terms at one node, written from
# the mathematics, with the scores as the robust routines compute them
# (nb_scores; at counts in the millions their running sums differ from the
# digamma form in the sixth digit, which would move the equations by more
# than the solver's tolerance), on the support the builders sum over (counts
# Y0..Y, Y0 and Y the eps and 1 - eps quantiles; supports longer than
# max_support binned by the R reference builder's own rule).

grid_model <- function(mu, alpha, eps = 1e-12,
                       max_support = formals(build_correction_grid)$max_support) {
  sp <- vestrano:::node_support(mu, alpha, eps, max_support)
  list(p = sp$p, s = ref_scores(sp$y, mu, alpha))
}

# The standardized centring sum A sum p W (s - a) / sum p W, the second
# moment sum p W^2 A (s - a)(s - a)' A' and the efficiencies of the mean and
# of the dispersion (both estimated) relative to maximum likelihood (and the
# smaller of the two, which the bound is chosen for), for the
# terms (c, A, a) and the weight (Huber-type min(1, c/|z|) or the biweight
# (1 - |z|^2/c^2)^2 on |z| < c, z = A (s - a)). The efficiencies come from
# the sandwich of the one-sample estimator in (mu, alpha): psi = W z has
# -E dpsi/dtheta = E psi s' (its expectation is 0 at every theta), so its
# covariance is D^-1 E psi psi' D^-T with D = E psi s', against I^-1.
grid_sums <- function(model, c, A, a, weight = "huber") {
  d <- sweep(model$s, 2L, a)
  z <- d %*% t(A)
  r2 <- rowSums(z^2)
  w <- if (weight == "biweight") ifelse(r2 < c^2, (1 - r2 / c^2)^2, 0) else
    pmin(1, c / sqrt(r2))
  pw <- model$p * w
  psi <- z * w
  # The scores in units of their standard deviations (the efficiencies do
  # not depend on the units; at large means the two differ by mu^2).
  s <- sweep(model$s, 2L, sqrt(colSums(model$p * model$s^2)), "/")
  D <- crossprod(psi * model$p, s)
  second <- crossprod(psi * sqrt(model$p))
  V <- solve(D) %*% second %*% t(solve(D))
  ml <- solve(crossprod(s * sqrt(model$p)))
  list(centre = drop(A %*% colSums(pw * d)) / sum(pw), second = second,
       eff = ml[1L, 1L] / V[1L, 1L], eff_alpha = ml[2L, 2L] / V[2L, 2L],
       target = min(ml[1L, 1L] / V[1L, 1L], ml[2L, 2L] / V[2L, 2L]))
}

# The terms of node (i, j) of a grid.
grid_node <- function(grid, i, j) {
  tab <- lapply(grid$tables, function(t) t[i, j])
  list(c = tab$tc, A = matrix(c(tab$tm11, tab$tm21, tab$tm12, tab$tm22), 2L, 2L),
       a = c(tab$tv1, tab$tv2))
}

# The largest error of the two defining equations at node (i, j), under the
# grid's weight; `exact` on the whole support with scores accurate at every dispersion (below).
grid_equation_error <- function(grid, i, j, exact = FALSE) {
  t <- grid_node(grid, i, j)
  model <- if (exact) grid_exact_model(grid$mgrid[j], grid$agrid[i]) else
    grid_model(grid$mgrid[j], grid$agrid[i])
  sums <- grid_sums(model, t$c, t$A, t$a, weight = grid_weight_of(grid))
  max(abs(sums$centre), abs(sums$second - diag(2)))
}

# The weight a grid was made for, "huber" when it does not say.
grid_weight_of <- function(grid) if (is.null(grid$weight)) "huber" else grid$weight

# The model of a node on its whole support, independently of the builders:
# counts 0..Y (Y the 1 - eps quantile of dpois at alpha = 0, of dnbinom
# otherwise), the score pair from the limits at alpha = 0 or from the
# cumulative sums of j/(1 + alpha j), with log(u)/alpha^2 - mu/(alpha u) from
# its series in alpha mu where that is small.
grid_exact_model <- function(mu, alpha, eps = 1e-12) {
  if (alpha == 0) {
    y <- seq.int(0, stats::qpois(1 - eps, mu))
    p <- stats::dpois(y, mu)
    s <- cbind((y - mu) / mu, ((y - mu)^2 - y) / 2)
  } else {
    y <- seq.int(0, stats::qnbinom(1 - eps, size = 1 / alpha, mu = mu))
    p <- stats::dnbinom(y, size = 1 / alpha, mu = mu)
    u <- 1 + alpha * mu
    x <- alpha * mu
    n <- 2:24
    G <- if (x < 1e-2) mu^2 * sum((-1)^n * (n - 1) * x^(n - 2) / n) else
      log1p(x) / alpha^2 - mu / (alpha * u)
    j <- seq_along(y) - 1
    S <- c(0, cumsum(j / (alpha * j + 1)))[seq_along(y)]  # sum over 0..y - 1
    s <- cbind((y - mu) / (mu * u), S + G - y * mu / u)
  }
  list(p = p / sum(p), s = s)
}

# The efficiency a grid's bounds are chosen for at each node: the smaller of
# the mean's and the dispersion's.
grid_target_efficiency <- function(g) pmin(g$efficiency, g$efficiency_alpha)
