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
# moment sum p W^2 A (s - a)(s - a)' A' and the efficiency of the dispersion
# equation relative to maximum likelihood, for the terms (c, A, a).
grid_sums <- function(model, c, A, a) {
  d <- sweep(model$s, 2L, a)
  z <- d %*% t(A)
  w <- pmin(1, c / sqrt(rowSums(z^2)))
  pw <- model$p * w
  i22 <- sum(model$p * model$s[, 2L]^2)
  list(centre = drop(A %*% colSums(pw * d)) / sum(pw),
       second = crossprod(z * sqrt(pw * w)),
       eff = sum(pw * d[, 2L] * model$s[, 2L])^2 / (i22 * sum(pw * w * d[, 2L]^2)))
}

# The terms of node (i, j) of a grid.
grid_node <- function(grid, i, j) {
  tab <- lapply(grid$tables, function(t) t[i, j])
  list(c = tab$tc, A = matrix(c(tab$tm11, tab$tm21, tab$tm12, tab$tm22), 2L, 2L),
       a = c(tab$tv1, tab$tv2))
}

# The largest error of the two defining equations at node (i, j); `exact`
# on the whole support with scores accurate at every dispersion (below).
grid_equation_error <- function(grid, i, j, exact = FALSE) {
  t <- grid_node(grid, i, j)
  model <- if (exact) grid_exact_model(grid$mgrid[j], grid$agrid[i]) else
    grid_model(grid$mgrid[j], grid$agrid[i])
  sums <- grid_sums(model, t$c, t$A, t$a)
  max(abs(sums$centre), abs(sums$second - diag(2)))
}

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
