# Fixtures and base-R references for the fitting pass (robust_nb_pass).
#
# Two grids of correction terms built by build_correction_grid() at 95%
# efficiency: one equally spaced (the grid the library's routines read), and
# one whose mean nodes double from node to node (1, 2, 4, ..., 32), put
# together from two-node grids built at each pair of neighbouring nodes. Both
# are built once per test session.

engine_cache <- new.env(parent = emptyenv())

engine_alpha_nodes <- c(0.3, 0.7, 1.1, 1.5)

engine_uniform_grid <- function() {
  if (is.null(engine_cache$uniform)) {
    engine_cache$uniform <- build_correction_grid(engine_alpha_nodes, seq(1, 13, by = 2),
                                               progress = FALSE)
  }
  engine_cache$uniform
}

engine_log_grid <- function() {
  if (is.null(engine_cache$log)) {
    pairs <- list(c(1, 2), c(4, 8), c(16, 32))
    parts <- lapply(pairs, function(m) {
      build_correction_grid(engine_alpha_nodes, m, progress = FALSE)
    })
    mgrid <- unlist(pairs)
    tables <- lapply(stats::setNames(nm = names(parts[[1]]$tables)), function(t) {
      do.call(cbind, lapply(parts, function(g) g$tables[[t]]))
    })
    engine_cache$log <- structure(
      list(alo = engine_alpha_nodes[1], ahi = engine_alpha_nodes[4], mlo = 1, mhi = 32,
           agrid = engine_alpha_nodes, na = 4L, mgrid = mgrid, nm = length(mgrid),
           tables = tables),
      class = "correction_grid")
  }
  engine_cache$log
}

# The log-spaced grid without the dispersion node 1.1 and the mean node 8:
# neither axis equally spaced.
engine_irregular_grid <- function() {
  g <- engine_log_grid()
  ia <- c(1L, 2L, 4L)
  im <- c(1L, 2L, 3L, 5L, 6L)
  g$agrid <- g$agrid[ia]
  g$mgrid <- g$mgrid[im]
  g$na <- length(ia)
  g$nm <- length(im)
  g$tables <- lapply(g$tables, function(t) t[ia, im])
  g
}

# Negative binomial counts with 5% of them multiplied by 10.
engine_data <- function(n, beta, alpha, p = length(beta), seed = 1, offset = rep(0, n)) {
  set.seed(seed)
  x <- cbind(1, matrix(stats::rnorm(n * (p - 1)), n, p - 1) * 0.5)
  mu <- exp(drop(x %*% beta) + offset)
  y <- stats::rnbinom(n, mu = mu, size = 1 / alpha)
  bad <- seq(1, n, by = 20)
  y[bad] <- y[bad] * 10
  list(x = x, y = as.double(y), offset = offset, w = stats::runif(n, 0.5, 1.5))
}

# Counts with two numeric covariates and a five-level factor (four dummy
# columns, each nonzero in a fifth of the rows: the pass skips their zeros).
engine_factor_data <- function(n, seed = 2) {
  d <- engine_data(n, c(1.2, 0.3, -0.2), 0.6, seed = seed)
  lev <- factor(rep_len(c(1, 3, 2, 5, 4, 1, 2), n))
  d$x <- cbind(d$x, stats::model.matrix(~lev)[, -1])
  d$beta <- c(1.2, 0.3, -0.2, 0.4, -0.3, 0.2, 0.1)
  d$w[seq(5, n, by = 11)] <- 0
  d
}

engine_pass <- function(d, beta, alpha, grid, psi = FALSE, w = d$w, offset = d$offset) {
  vestrano:::robust_nb_pass(d$x, d$y, offset, w, beta, alpha, grid, psi = psi)
}

# ------------------------------------------------------------- references

# The seven terms at (mu, alpha) by bilinear interpolation on the grid's own
# nodes, written from the formula: find the cell by findInterval(), the table
# continued as a constant beyond each axis; interpolate in alpha along the
# two mean nodes, then in mu. Returns an n x 7 matrix in table order.
engine_ref_terms <- function(mu, alpha, grid) {
  a <- grid$agrid
  m <- grid$mgrid
  clamp <- function(v, nodes) min(max(v, nodes[1]), nodes[length(nodes)])
  t(vapply(mu, function(mui) {
    al <- clamp(alpha, a)
    mi <- clamp(mui, m)
    i <- min(findInterval(al, a), length(a) - 1L)
    j <- min(findInterval(mi, m), length(m) - 1L)
    ua <- (al - a[i]) / (a[i + 1L] - a[i])
    um <- (mi - m[j]) / (m[j + 1L] - m[j])
    vapply(grid$tables[c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")], function(tab) {
      lo <- tab[i, j] + ua * (tab[i + 1L, j] - tab[i, j])
      hi <- tab[i, j + 1L] + ua * (tab[i + 1L, j + 1L] - tab[i, j + 1L])
      lo + um * (hi - lo)
    }, 0)
  }, double(7)))
}

# The pass in base R: scores from the log density's derivatives (digamma;
# their limits at alpha = 0),
# terms from engine_ref_terms(), the weight min(1, c/|A (s - a)|).
engine_ref_pass <- function(x, y, offset, w, beta, alpha, grid) {
  eta <- drop(x %*% beta) + offset
  mu <- exp(eta)
  tt <- engine_ref_terms(mu, alpha, grid)
  # At alpha = 0 the limits (y - mu)/mu and ((y - mu)^2 - y)/2.
  s <- if (alpha == 0) cbind((y - mu) / mu, ((y - mu)^2 - y) / 2) else ref_scores(y, mu, alpha)
  d1 <- s[, 1] - tt[, 6]
  d2 <- s[, 2] - tt[, 7]
  z1 <- tt[, 2] * d1 + tt[, 3] * d2
  z2 <- tt[, 4] * d1 + tt[, 5] * d2
  W <- pmin(1, tt[, 1] / sqrt(z1^2 + z2^2))
  psi <- cbind(w * W * d1 * mu * x, w * W * d2)
  list(sum = colSums(psi), psi = psi, mu = mu, eta = eta, weights = W, a1 = tt[, 6],
       a2 = tt[, 7], c = tt[, 1])
}

# Central differences of f at theta, step h relative to max(1, |theta_k|).
engine_central_jacobian <- function(f, theta, h = 1e-6) {
  vapply(seq_along(theta), function(k) {
    e <- replace(numeric(length(theta)), k, h * max(1, abs(theta[k])))
    (f(theta + e) - f(theta - e)) / (2 * e[k])
  }, numeric(length(f(theta))))
}

# Largest difference relative to the largest entry.
engine_rel_error <- function(object, expected) max(abs(object - expected)) / max(abs(expected))

# A grid whose dispersion axis starts at 0 (the Poisson boundary), on
# log-spaced means.
engine_boundary_grid <- function() {
  if (is.null(engine_cache$boundary)) {
    engine_cache$boundary <- suppressMessages(
      build_correction_grid(c(0, 0.05, 0.1, 0.2), c(1, 2, 4, 8, 16, 32), progress = FALSE))
  }
  engine_cache$boundary
}

# A grid for the biweight: the tables of a Huber-type grid with the bounds
# doubled, marked for the biweight, so that the counts multiplied by 10 get
# weight 0 and the rest a partial weight. The equations are then not
# Fisher-consistent, which does not matter to the arithmetic of a pass.
engine_biweight_grid <- function(grid = engine_log_grid()) {
  grid$weight <- "biweight"
  grid$tables$tc <- 2 * grid$tables$tc
  grid
}
