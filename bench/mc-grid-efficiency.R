# Monte Carlo check of the efficiencies that build_correction_grid() reports:
# the one-sample estimator of (mu, alpha) defined by psi = W A (s - a), the
# correction terms following the parameters (bilinear interpolation on a fine
# local grid), solved by Newton's method in (log mu, log alpha) for seeded
# negative binomial samples. Its variance times n, over that of maximum
# likelihood (for the mean the sample mean, variance mu + alpha mu^2 exactly;
# for the dispersion (I^-1)_22), is to be 1/eff_mu and 1/eff_alpha. Seeded;
# run from the package root with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-grid-efficiency.R
# Prints the table and writes bench/results-grid-efficiency.md.
# VESTRANO_MC_REPS sets the replications of a cell (default 8000, about 40 s on
# 15 cores).

suppressPackageStartupMessages({
  library(vestrano)
  library(parallel)
})

reps <- as.integer(Sys.getenv("VESTRANO_MC_REPS", "8000"))
cores <- max(1L, min(15L, parallel::detectCores()))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-grid-efficiency.md")
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
started <- Sys.time()

# The score pair of the counts y (digamma form).
scores <- function(y, mu, alpha) {
  k <- 1 / alpha
  cbind((y - mu) / (mu * (1 + alpha * mu)),
        (digamma(k) - digamma(y + k) + log(1 + alpha * mu)) / alpha^2 +
          (y - mu) / (alpha * (1 + alpha * mu)))
}

# (I^-1)_22 at the node, over the counts up to the 1 - 1e-12 quantile.
ml_variance_alpha <- function(mu, alpha) {
  y <- seq.int(0, stats::qnbinom(1 - 1e-12, size = 1 / alpha, mu = mu))
  p <- stats::dnbinom(y, size = 1 / alpha, mu = mu)
  s <- scores(y, mu, alpha)
  solve(crossprod(s * sqrt(p / sum(p))))[2L, 2L]
}

cell <- function(weight, efficiency, mu, alpha, n, seed) {
  a_nodes <- alpha * exp(seq(log(0.5), log(2), length.out = 9))
  m_nodes <- mu * exp(seq(log(0.7), log(1 / 0.7), length.out = 9))
  g <- suppressMessages(build_correction_grid(a_nodes, m_nodes, efficiency = efficiency,
                                              weight = weight, progress = FALSE))
  psi_mean <- function(th, y) {
    m <- exp(th[1L])
    a <- exp(th[2L])
    tt <- vestrano:::interpolate_grid(g, m, a)
    A <- matrix(c(tt$tm11, 0, tt$tm12, tt$tm22), 2L)
    z <- sweep(scores(y, m, a), 2L, c(tt$tv1, tt$tv2)) %*% t(A)
    r2 <- rowSums(z^2)
    w <- if (weight == "biweight") ifelse(r2 < tt$tc^2, (1 - r2 / tt$tc^2)^2, 0) else
      pmin(1, tt$tc / sqrt(r2))
    colMeans(z * w)
  }
  set.seed(seed)
  est <- matrix(NA_real_, reps, 2L)
  for (r in seq_len(reps)) {
    y <- stats::rnbinom(n, size = 1 / alpha, mu = mu)
    th <- log(c(mu, alpha))
    for (it in 1:30) {
      f <- psi_mean(th, y)
      h <- 1e-6
      J <- cbind(psi_mean(th + c(h, 0), y) - f, psi_mean(th + c(0, h), y) - f) / h
      step <- tryCatch(-solve(J, f), error = function(e) c(NA_real_, NA_real_))
      if (anyNA(step)) break
      th <- th + step
      if (max(abs(step)) < 1e-9) break
    }
    if (!anyNA(step) && max(abs(step)) < 1e-9) est[r, ] <- exp(th)
  }
  ok <- stats::complete.cases(est)
  est <- est[ok, , drop = FALSE]
  k <- c(which.min(abs(g$agrid - alpha)), which.min(abs(g$mgrid - mu)))
  eff <- c(g$efficiency[k[1L], k[2L]], g$efficiency_alpha[k[1L], k[2L]])
  ratio <- c(n * stats::var(est[, 1L]) / (mu + alpha * mu^2),
             n * stats::var(est[, 2L]) / ml_variance_alpha(mu, alpha))
  data.frame(weight = weight, target = efficiency, mu = mu, alpha = alpha, n = n,
             solved = sum(ok), c = g$tables$tc[k[1L], k[2L]],
             inv_eff_mu = 1 / eff[1L], var_ratio_mu = ratio[1L],
             inv_eff_alpha = 1 / eff[2L], var_ratio_alpha = ratio[2L],
             se_ratio = sqrt(2 / (sum(ok) - 1)))
}

cells <- expand.grid(weight = c("huber", "biweight"), efficiency = c(0.7, 0.95),
                     node = 1:2, stringsAsFactors = FALSE)
nodes <- list(c(mu = 3, alpha = 5), c(mu = 20, alpha = 0.5))
rows <- parallel::mclapply(seq_len(nrow(cells)), function(k) {
  x <- cells[k, ]
  node <- nodes[[x$node]]
  cell(x$weight, x$efficiency, node[["mu"]], node[["alpha"]], n = 1000L, seed = 100L + k)
}, mc.cores = cores)
tab <- do.call(rbind, rows)
print(tab, digits = 4)

fmt <- function(x) if (is.numeric(x)) formatC(x, digits = 4, format = "fg") else x
lines <- c(
  "# Efficiencies of the correction grid against Monte Carlo",
  "",
  sprintf("Seeded Monte Carlo, %d replications a cell of n = 1000 counts, %s, %s, %d cores.",
          reps, format(Sys.Date()), R.version.string, cores),
  "",
  paste("var_ratio: n times the variance of the one-sample robust estimate over that of",
        "maximum likelihood; it is to match 1/eff (inv_eff) as the grid reports it.",
        "se_ratio: the relative standard error of a variance over that many replications."),
  "",
  paste0("| ", paste(names(tab), collapse = " | "), " |"),
  paste0("|", paste(rep("---", ncol(tab)), collapse = "|"), "|"),
  apply(tab, 1L, function(r) paste0("| ", paste(vapply(r, function(v) {
    num <- suppressWarnings(as.numeric(v))
    if (is.na(num)) v else fmt(num)
  }, ""), collapse = " | "), " |")),
  "",
  sprintf("Run time %.0f s.", as.numeric(difftime(Sys.time(), started, units = "secs"))))
writeLines(lines, out_file)
cat(lines, sep = "\n")
