# Robust negative binomial regression with nb_robust(), beside MASS::glm.nb.
#
# 1. MASS::quine (days absent from school, 146 children): both fits agree
#    closely; a few children with very long absences are down-weighted.
# 2. A simulated regression (n = 5000, alpha = 0.5) with 5% of its counts
#    multiplied by 10: glm.nb's intercept and dispersion move far, the robust
#    estimates stay near the truth and the outliers get small weights.
# 3. The same design with 5% of the counts replaced by 200: the Huber-type
#    weight keeps part of their pull on alpha, the redescending biweight
#    gives them weight 0.
# A figure of the weights against the Pearson residuals is written to the
# directory named by options(vestrano.demo_dir = ), else a temporary one.

library(vestrano)

show <- function(label, ml, rob, truth = NULL) {
  tab <- cbind(glm.nb = c(coef(ml), alpha = 1 / ml$theta),
               nb_robust = c(coef(rob), alpha = rob$alpha))
  if (!is.null(truth)) tab <- cbind(truth = truth, tab)
  cat(label, "\n")
  print(round(tab, 3))
  cat("\n")
}

cat("== MASS::quine ==\n\n")
data(quine, package = "MASS")
ml_q <- MASS::glm.nb(Days ~ Eth + Sex + Age + Lrn, data = quine)
rob_q <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = quine)
print(summary(rob_q))
show("Coefficients and dispersion:", ml_q, rob_q)
low <- order(weights(rob_q, "robustness"))[1:5]
cat("The five smallest robustness weights:\n")
print(data.frame(quine[low, ], fitted = round(fitted(rob_q)[low], 1),
                 weight = round(weights(rob_q, "robustness")[low], 3)))

cat("\n== A contaminated regression (5% of counts times 10) ==\n\n")
set.seed(20240611)
n <- 5000
d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rbinom(n, 1, 0.5))
d$y <- rnbinom(n, mu = exp(1 + 0.5 * d$x1 - 0.3 * d$x2 + 0.4 * d$x3), size = 2)
hit <- sample.int(n, n / 20)
d$y[hit] <- d$y[hit] * 10
elapsed_ml <- system.time(ml_d <- suppressWarnings(MASS::glm.nb(y ~ x1 + x2 + x3, data = d)))
elapsed_rob <- system.time(rob_d <- nb_robust(y ~ x1 + x2 + x3, data = d))
show("Coefficients and dispersion (truth: 1, 0.5, -0.3, 0.4, alpha 0.5):", ml_d, rob_d,
     truth = c(1, 0.5, -0.3, 0.4, 0.5))
w <- weights(rob_d, "robustness")
cat(sprintf("Median robustness weight of the multiplied counts: %.3f (others: %.3f)\n",
            median(w[hit]), median(w[-hit])))
cat(sprintf("Time: glm.nb %.2f s, nb_robust %.2f s (%s after %d iterations)\n\n",
            elapsed_ml[["elapsed"]], elapsed_rob[["elapsed"]], rob_d$status, rob_d$iter))

cat("== Gross outliers (5% of counts replaced by 200): the redescending biweight ==\n\n")
d$y <- rnbinom(n, mu = exp(1 + 0.5 * d$x1 - 0.3 * d$x2 + 0.4 * d$x3), size = 2)
d$y[hit] <- 200
ml_g <- suppressWarnings(MASS::glm.nb(y ~ x1 + x2 + x3, data = d))
hub_g <- nb_robust(y ~ x1 + x2 + x3, data = d)
biw_g <- nb_robust(y ~ x1 + x2 + x3, data = d, control = nb_robust_control(weight = "biweight"))
print(round(cbind(truth = c(1, 0.5, -0.3, 0.4, 0.5),
                  glm.nb = c(coef(ml_g), alpha = 1 / ml_g$theta),
                  huber = c(coef(hub_g), alpha = hub_g$alpha),
                  biweight = c(coef(biw_g), alpha = biw_g$alpha)), 3))
cat(sprintf("Observations of biweight 0: %d, of them replaced by 200: %d of %d\n\n",
            length(biw_g$rejected), sum(biw_g$rejected %in% hit), length(hit)))

path <- file.path(getOption("vestrano.demo_dir", tempdir()), "nb-robust.png")
opened <- capabilities("png") &&
  !inherits(tryCatch(grDevices::png(path, width = 1100, height = 500, res = 110),
                     error = identity), "error")
if (!opened) {
  path <- sub("png$", "pdf", path)
  grDevices::pdf(path, width = 11, height = 5)
}
op <- graphics::par(mfrow = c(1, 2))
plot(rob_q, which = 1, main = "quine: robustness weights")
r <- residuals(rob_d, "pearson")
graphics::plot(r, w, col = ifelse(seq_len(n) %in% hit, "red", "grey40"), pch = 20, cex = 0.5,
               xlab = "Pearson residual", ylab = "robustness weight",
               main = "contaminated counts (red: multiplied)")
graphics::par(op)
grDevices::dev.off()
cat("Figure written to", path, "\n")
