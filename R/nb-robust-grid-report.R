# What the fit says about its correction grid: where the grid came from, and
# how much of the fit it covers. Beyond an axis of the grid the correction
# terms are those of its edge, so there the equations are not those of the
# efficiency asked for; a few means there do no harm, many do, and so does a
# dispersion beyond the alpha axis.
#
# Means below 0.005 do not count as outside: every count there is 0 or 1 and
# its weight is 1 whatever the terms.

grid_report <- function(g, source, rebuilds, efficiency, pass, prior, alpha, at_floor) {
  mu <- pass$mu[prior > 0]
  tiny <- mu < 0.005
  below <- !tiny & mu < g$mlo * (1 - 1e-8)
  above <- mu > g$mhi * (1 + 1e-8)
  n_out <- sum(below | above)
  share <- n_out / length(mu)
  live <- mu[!tiny]
  mu_range <- if (length(live)) range(live) else c(NA_real_, NA_real_)
  info <- list(source = source, rebuilds = rebuilds, alpha_range = c(g$alo, g$ahi),
               mu_range = c(g$mlo, g$mhi), efficiency = efficiency, weight = grid_weight(g),
               outside = stats::setNames(as.integer(pass$outside),
                                         c("alpha_below", "alpha_above", "mu_below",
                                           "mu_above")),
               fitted_mu_range = mu_range, mu_outside = n_out, mu_outside_share = share,
               alpha_outside = !at_floor &&
                 (alpha > g$ahi * (1 + 1e-8) || alpha < g$alo * (1 - 1e-8)))
  # "Badly": a decade or more beyond the axis.
  far <- any(above) && max(mu) > 10 * g$mhi || any(below) && min(live) < g$mlo / 10
  msg <- character()
  if (n_out > 0L && (share > 0.01 || far)) {
    reach <- c(if (any(above)) {
      sprintf("fitted means reach %s, the grid's mean axis ends at %s", fmt_g(max(mu)),
              fmt_g(g$mhi))
    }, if (any(below)) {
      sprintf("fitted means go down to %s, the grid's mean axis starts at %s", fmt_g(min(live)),
              fmt_g(g$mlo))
    })
    msg <- sprintf("%d of %d fitted means (%s%%) lie outside the grid's mean axis: %s", n_out,
                   length(mu), fmt_g(100 * share), paste(reach, collapse = "; "))
  }
  if (info$alpha_outside) {
    msg <- c(msg, sprintf("alpha = %s lies %s the grid's alpha axis, which %s at %s (a factor %s)",
                          fmt_g(alpha), if (alpha > g$ahi) "above" else "below",
                          if (alpha > g$ahi) "ends" else "starts",
                          fmt_g(if (alpha > g$ahi) g$ahi else g$alo),
                          fmt_g(if (alpha > g$ahi) alpha / g$ahi else g$alo / alpha)))
  }
  if (length(msg)) {
    warning(fit_warning(paste0("the correction grid does not cover the fit: ",
                               paste(msg, collapse = "; "),
                               "; beyond the grid the correction terms are those of its edge ",
                               "(a grid for these data: correction_grid_for())"),
                        "nb_robust_grid_coverage"))
  }
  info
}

fmt_g <- function(x) format(signif(x, 3L), scientific = abs(log10(abs(x) + 1e-300)) >= 5)
