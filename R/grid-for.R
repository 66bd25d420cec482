# Grids chosen from the data: a log-spaced mean axis over the given means and
# a log-spaced band of dispersions around the given ones, refined by halving
# the spacing of each axis until halving it moves no term by more than `tol`.

correction_grid_for <- function(mu, alpha, efficiency = 0.95, tol = 0.05, band = 2,
                                max_nodes = 5000L, cache = getOption("vestrano.cache", TRUE),
                                progress = interactive(), weight = c("huber", "biweight"),
                                ...) {
  mu <- check_means(mu)
  if (length(mu) == 0L) stop_arg("'mu' must hold at least one mean")
  alpha <- check_real(alpha, "alpha")
  if (length(alpha) == 0L || any(alpha < 0) || !any(alpha > 0)) {
    stop_arg("'alpha' must be non-negative, with at least one positive dispersion")
  }
  efficiency <- check_scalar(efficiency, "efficiency")
  if (efficiency <= 0 || efficiency >= 1) stop_arg("'efficiency' must lie in (0, 1)")
  tol <- check_scalar(tol, "tol")
  if (tol <= 0) stop_arg("'tol' must be positive")
  band <- check_scalar(band, "band")
  if (band <= 1) stop_arg("'band' must be greater than 1")
  max_nodes <- check_count(max_nodes, "max_nodes", 9L)
  cache <- check_flag(cache, "cache")
  progress <- check_flag(progress, "progress")
  weight <- check_weight(weight)
  settings <- list(...)
  allowed <- c("eps", "max_support", "tol", "maxit", "floor_tol")
  if (length(settings) && (is.null(names(settings)) || !all(names(settings) %in% allowed[-3L]))) {
    stop_arg("'...' may hold only %s", paste(sprintf("'%s'", allowed[-3L]), collapse = ", "))
  }

  # A range of one value is widened by 10% each way.
  mrange <- range(mu)
  if (mrange[2L] / mrange[1L] < 1.2) mrange <- sqrt(prod(mrange)) * c(1 / 1.1, 1.1)
  # With the Poisson limit asked for, the axis holds 0 and starts its log
  # spacing where alpha times the largest mean is 0.01: the terms are smooth
  # in alpha at 0 and change with alpha mu, so that below that node they are
  # linear to about 1e-5.
  poisson <- any(alpha == 0)
  low <- if (poisson) min(0.01 / mrange[2L], max(alpha) / (4 * band)) else min(alpha) / band
  arange <- c(low, max(alpha) * band)
  # A start of about 3 nodes a decade of means and 4 over a band of 4.
  nm <- max(3L, ceiling(3 * log10(mrange[2L] / mrange[1L])) + 1L)
  na <- max(3L, ceiling(4 * log10(arange[2L] / arange[1L]) / log10(4)) + 1L)
  a_nodes <- c(if (poisson) 0, log_axis(arange, na))
  m_nodes <- log_axis(mrange, nm)
  state <- new_cache_state()
  block <- function(a, m) {
    cached_build(a, m, efficiency, settings, cache, progress, state, weight = weight)
  }

  grid <- block(a_nodes, m_nodes)
  # Each round halves the spacing of the axes along which halving moved the
  # terms by more than tol (both at first), building only the new nodes, and
  # measures the move at the new nodes of each axis apart. The grid returned
  # is the last one whose halving moved nothing by more than tol.
  halve <- c(alpha = TRUE, mu = TRUE)
  moved <- c(alpha = NA_real_, mu = NA_real_)
  repeat {
    a_fine <- if (halve[["alpha"]]) halved(a_nodes) else a_nodes
    m_fine <- if (halve[["mu"]]) halved(m_nodes) else m_nodes
    if (length(a_fine) * length(m_fine) > max_nodes) {
      warning(structure(class = c("vestrano_grid_warning", "warning", "condition"),
                        list(message = sprintf(paste0(
                          "the grid reached %d nodes before halving its spacing moved ",
                          "the terms by less than %g"), length(a_nodes) * length(m_nodes), tol),
                          call = NULL)))
      break
    }
    new_m <- setdiff(m_fine, m_nodes)
    new_a <- setdiff(a_fine, a_nodes)
    parts <- list(grid)
    if (length(new_m)) parts <- c(parts, list(block(a_fine, new_m)))
    if (length(new_a)) parts <- c(parts, list(block(new_a, m_nodes)))
    fine <- merge_grids(a_fine, m_fine, parts)
    if (halve[["alpha"]]) moved[["alpha"]] <- terms_moved(grid, fine, new_a, m_nodes)
    # The new means are measured at every dispersion of the fine grid, the
    # new dispersions among them.
    if (halve[["mu"]]) moved[["mu"]] <- terms_moved(grid, fine, a_fine, new_m)
    halve <- moved > tol
    if (!any(halve)) break
    grid <- fine
    a_nodes <- a_fine
    m_nodes <- m_fine
  }
  attr(grid, "build") <- NULL
  attr(grid, "resolution") <- list(tol = tol, moved = moved)
  grid
}

# n log-spaced nodes whose ends are the range's ends exactly (exp(log(v))
# need not give v back).
log_axis <- function(range, n) {
  x <- exp(seq(log(range[1L]), log(range[2L]), length.out = n))
  x[c(1L, n)] <- range
  x
}

# The nodes with the geometric midpoint of every spacing added; the spacing
# from the Poisson limit 0 to the first positive node is kept as it is.
halved <- function(x) {
  n <- length(x)
  mid <- sqrt(x[-1L] * x[-n])
  sort(c(x, mid[x[-n] > 0]))
}

# One grid over the nodes (a, m) from grids that together hold every node.
merge_grids <- function(a, m, parts) {
  na <- length(a)
  nm <- length(m)
  tables <- lapply(correction_table_names, function(t) matrix(NA_real_, na, nm))
  names(tables) <- correction_table_names
  efficiency <- matrix(NA_real_, na, nm)
  efficiency_alpha <- matrix(NA_real_, na, nm)
  at_floor <- matrix(NA, na, nm)
  for (g in parts) {
    i <- match(g$agrid, a)
    j <- match(g$mgrid, m)
    for (t in correction_table_names) tables[[t]][i, j] <- g$tables[[t]]
    efficiency[i, j] <- g$efficiency
    efficiency_alpha[i, j] <- g$efficiency_alpha
    at_floor[i, j] <- g$at_floor
  }
  new_correction_grid(a, m, tables, efficiency = efficiency, at_floor = at_floor,
                      target = parts[[1L]]$target, weight = grid_weight(parts[[1L]]),
                      efficiency_alpha = efficiency_alpha)
}

# The terms of a grid interpolated bilinearly (in the node values, as the
# host-side lookup does) at points inside it.
interpolate_grid <- function(grid, mu, alpha) {
  i <- findInterval(alpha, grid$agrid, all.inside = TRUE)
  j <- findInterval(mu, grid$mgrid, all.inside = TRUE)
  fa <- (alpha - grid$agrid[i]) / (grid$agrid[i + 1L] - grid$agrid[i])
  fm <- (mu - grid$mgrid[j]) / (grid$mgrid[j + 1L] - grid$mgrid[j])
  na <- grid$na
  lapply(grid$tables, function(t) {
    (1 - fa) * (1 - fm) * t[cbind(i, j)] + fa * (1 - fm) * t[cbind(i + 1L, j)] +
      (1 - fa) * fm * t[cbind(i, j + 1L)] + fa * fm * t[cbind(i + 1L, j + 1L)]
  })
}

# How far the coarse grid's interpolated terms are from the terms at the
# nodes of the fine grid, in the units of the equations: the relative change
# of the bound, the centring error in standardized units |A (a~ - a)|, and
# the standardising error, the largest element of A~ A^-1 - I.
terms_moved <- function(coarse, fine, alpha_nodes, mu_nodes) {
  pts <- expand.grid(i = match(alpha_nodes, fine$agrid), j = match(mu_nodes, fine$mgrid))
  mu <- fine$mgrid[pts$j]
  alpha <- fine$agrid[pts$i]
  near <- interpolate_grid(coarse, mu, alpha)
  at <- lapply(fine$tables, function(t) t[cbind(pts$i, pts$j)])
  dc <- abs(near$tc / at$tc - 1)
  d1 <- near$tv1 - at$tv1
  d2 <- near$tv2 - at$tv2
  centre <- pmax(abs(at$tm11 * d1 + at$tm12 * d2), abs(at$tm22 * d2))
  # A~ A^-1 for upper triangular A = [a11 a12; 0 a22].
  r11 <- near$tm11 / at$tm11
  r22 <- near$tm22 / at$tm22
  r12 <- (near$tm12 - near$tm11 * at$tm12 / at$tm11) / at$tm22
  scale <- pmax(abs(r11 - 1), abs(r22 - 1), abs(r12))
  max(dc, centre, scale)
}
