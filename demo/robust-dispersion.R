# Robust estimation of the negative binomial dispersion, end to end.
#
# Counts from a negative binomial regression with known means and dispersion
# 0.5 are drawn once clean and once with 5% gross outliers. The dispersion is
# estimated by maximum likelihood and by the robust (bounded-influence)
# equation, whose correction tables are built here for the range of the
# means. The outliers drag the maximum-likelihood estimate far away; the
# robust estimate moves only a little. A figure shows the robustness weights
# of the observations and the two estimating functions with their roots.

library(vestrano)

set.seed(20240611)
alpha_true <- 0.5

# A regression on one covariate with 20 levels: log mu = 1 + 2 x. The rows of
# means are the levels; each observation names its row through idx.
x_levels <- seq(0, 1, length.out = 20)
mu_rows <- exp(1 + 2 * x_levels)
n <- 4000
idx <- sample.int(length(mu_rows), n, replace = TRUE)
mu <- mu_rows[idx]
y_clean <- stats::rnbinom(n, size = 1 / alpha_true, mu = mu)

# 5% gross outliers: ten times the observation's mean.
outliers <- sample.int(n, round(0.05 * n))
y_dirty <- y_clean
y_dirty[outliers] <- round(10 * mu[outliers])

# Correction tables over the means of the data (2.7 to 20.1) and the
# dispersions that the robust solver scans, at 95% efficiency at the model.
cat("Building the correction tables ...\n")
elapsed <- system.time(
  grid <- build_correction_grid(alpha_nodes = seq(0.05, 2.5, length.out = 15),
                                mu_nodes = seq(2, 22, length.out = 11), efficiency = 0.95)
)[["elapsed"]]
cat(sprintf("%d x %d nodes in %.1f s; bounds from %.2f to %.2f\n\n", grid$na, grid$nm,
            elapsed, min(grid$tables$tc), max(grid$tables$tc)))

theta_ml <- function(y) {
  if (!requireNamespace("MASS", quietly = TRUE)) return(NA_real_)
  th <- tryCatch(suppressWarnings(MASS::theta.ml(y, mu)), error = function(e) NA_real_)
  1 / as.numeric(th)
}

estimates <- function(y) {
  ml <- nb_dispersion_ml(y, mu_rows, idx = idx)
  robust <- nb_dispersion_robust(y, mu_rows, grid, idx = idx)
  c(ml = ml$alpha, robust = robust$alpha, mass = theta_ml(y))
}
est <- rbind(clean = estimates(y_clean), contaminated = estimates(y_dirty))

result <- data.frame(data = rownames(est), truth = alpha_true,
                     ML = round(est[, "ml"], 3), robust = round(est[, "robust"], 3),
                     row.names = NULL)
if (!all(is.na(est[, "mass"]))) result$`MASS::theta.ml` <- round(est[, "mass"], 3)
cat(sprintf("Dispersion estimates, n = %d, %d outliers at 10 times their mean:\n", n,
            length(outliers)))
print(result, row.names = FALSE)

# The figure. Left: the robustness weight of each contaminated observation at
# the robust estimate, against its Pearson residual. Right: the two estimating
# functions per observation over the dispersion, with their roots (the axis
# is cut above, where the functions rise steeply towards small dispersions).
alpha_hat <- est["contaminated", "robust"]
terms <- nb_correction_terms(grid, mu_rows, alpha_hat)
s <- nb_scores(y_dirty, mu, alpha_hat)
d1 <- s[, "mean"] - terms$avec[idx, "v1"]
d2 <- s[, "dispersion"] - terms$avec[idx, "v2"]
z1 <- terms$amat[idx, "m11"] * d1 + terms$amat[idx, "m12"] * d2
z2 <- terms$amat[idx, "m21"] * d1 + terms$amat[idx, "m22"] * d2
weight <- pmin(1, terms$c[idx] / sqrt(z1^2 + z2^2), na.rm = TRUE)
pearson <- (y_dirty - mu) / sqrt(mu + alpha_hat * mu^2)

alphas <- seq(0.2, 1.6, length.out = 57)
ml_function <- function(y) {
  vapply(alphas, function(a) sum(nb_scores(y, mu, a)[, "dispersion"]) / n, 0)
}
robust_function <- function(y) {
  vapply(alphas, function(a) as.numeric(nb_robust_equation(a, y, mu_rows, grid, idx = idx)) / n, 0)
}
curves <- cbind(ml_clean = ml_function(y_clean), robust_clean = robust_function(y_clean),
                ml_dirty = ml_function(y_dirty), robust_dirty = robust_function(y_dirty))

draw <- function() {
  op <- graphics::par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(op))
  bad <- seq_len(n) %in% outliers
  graphics::plot(pearson, weight, pch = 16, cex = 0.5, ylim = c(0, 1),
                 col = ifelse(bad, "firebrick", "grey40"),
                 xlab = "Pearson residual at the robust estimate", ylab = "robustness weight",
                 main = "Weights, contaminated data")
  graphics::legend("bottomleft", c("model counts", "outliers"), pch = 16,
                   col = c("grey40", "firebrick"), bty = "n", cex = 0.8)
  cols <- c("steelblue", "darkorange")
  graphics::matplot(alphas, curves, type = "l", lty = c(2, 2, 1, 1), lwd = 2,
                    col = cols[c(1, 2, 1, 2)], ylim = c(1, -3) * min(curves),
                    xlab = expression(alpha),
                    ylab = "estimating function / n", main = "Dispersion equations")
  graphics::abline(h = 0, col = "grey60")
  graphics::abline(v = alpha_true, col = "grey60", lty = 3)
  graphics::points(est[, "ml"], c(0, 0), pch = 19, col = cols[1])
  graphics::points(est[, "robust"], c(0, 0), pch = 19, col = cols[2])
  graphics::legend("topright", c("ML", "robust", "clean (dashed)", "contaminated (solid)"),
                   col = c(cols, "black", "black"), lty = c(1, 1, 2, 1), lwd = 2, bty = "n",
                   cex = 0.8)
}

# A PNG where the device is available, a PDF otherwise, in the session's
# temporary directory unless options(vestrano.demo_dir = ) names another.
path <- file.path(getOption("vestrano.demo_dir", tempdir()), "robust-dispersion.png")
opened <- capabilities("png") &&
  !inherits(tryCatch(grDevices::png(path, width = 1100, height = 500, res = 110),
                     error = function(e) e), "error")
if (!opened) {
  path <- sub("png$", "pdf", path)
  grDevices::pdf(path, width = 11, height = 5)
}
draw()
invisible(grDevices::dev.off())
cat("\nFigure written to", path, "\n")
