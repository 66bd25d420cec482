# Monte Carlo study of the two robustness weights of nb_robust(): the
# Huber-type weight (the default) and the redescending biweight, beside
# MASS::glm.nb. Six designs, clean at n = 1000 and n = 100: the
# coefficients' efficiency (glm.nb's variance over the robust one) and the
# coverage of the 95% Wald intervals. Contaminated cells (5% of the counts
# replaced by a gross outlier, or multiplied by 10): the bias of every
# coefficient and of alpha against glm.nb's, and alpha against the truth in
# standard deviations of its estimate. Convergence everywhere. Seeded; run
# from the package root with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-weights.R
# Prints the tables and writes bench/results-mc-weights.md. VESTRANO_MC_REPS
# sets the replications of a cell (default 400 clean, half as many
# contaminated).

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
  library(parallel)
})

reps <- as.integer(Sys.getenv("VESTRANO_MC_REPS", "400"))
cores <- max(1L, min(15L, parallel::detectCores()))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-mc-weights.md")
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
started <- Sys.time()
efficiency <- as.double(Sys.getenv("VESTRANO_MC_EFFICIENCY", "0.95"))
weights <- strsplit(Sys.getenv("VESTRANO_MC_WEIGHTS", "huber,biweight"), ",")[[1L]]

# The designs: log mu = b0 + b1 x (x standard normal), b0 = log(mean);
# design E has a three-level factor and an exposure offset.
designs <- list(
  A = list(mean = 0.55, alpha = 1, slope = 0.3),
  B = list(mean = 5, alpha = 0.05, slope = 0.3),
  C = list(mean = 3, alpha = 5, slope = 0.3),
  D = list(mean = 500, alpha = 0.2, slope = 0.3),
  E = list(mean = 20, alpha = 0.5, slope = 0.3, factor = TRUE),
  F = list(mean = 1.5, alpha = 0.3, slope = 0.5)
)

make_data <- function(d, n) {
  x <- stats::rnorm(n)
  eta <- log(d$mean) + d$slope * x
  data <- data.frame(x = x)
  form <- y ~ x
  truth <- c(log(d$mean), d$slope)
  if (isTRUE(d$factor)) {
    g <- factor(rep_len(c("a", "b", "c"), n))
    t <- stats::runif(n, 0.5, 2)
    eta <- eta + c(0, 0.5, -0.5)[as.integer(g)] + log(t)
    data$g <- g
    data$t <- t
    form <- y ~ x + g + offset(log(t))
    truth <- c(truth, 0.5, -0.5)
  }
  data$y <- stats::rnbinom(n, mu = exp(eta), size = 1 / d$alpha)
  list(data = data, form = form, truth = c(truth, alpha = d$alpha))
}

contaminate <- function(y, how, share = 0.05) {
  k <- seq_len(ceiling(share * length(y)))
  if (how$kind == "replace") y[k] <- how$value else y[k] <- 10 * y[k]
  y
}

# A fit's coefficients, alpha, their standard errors, whether it converged
# and whether its weights collapsed; NULL when it failed.
robust_row <- function(form, data, weight) {
  f <- tryCatch(suppressWarnings(nb_robust(form, data = data,
                                           control = nb_robust_control(efficiency = efficiency,
                                                                       weight = weight))),
                error = function(e) NULL)
  if (is.null(f)) return(NULL)
  se <- sqrt(diag(stats::vcov(f)))
  c(stats::coef(f), alpha = f$alpha, se, se_alpha = f$SE.alpha, converged = f$converged,
    collapsed = mean(f$robustness_weights) < 0.2)
}

ml_row <- function(form, data) {
  g <- tryCatch(suppressWarnings(MASS::glm.nb(form, data = data)), error = function(e) NULL)
  if (is.null(g)) return(NULL)
  c(stats::coef(g), alpha = 1 / g$theta, sqrt(diag(stats::vcov(g))))
}

# One replication of a cell: glm.nb and both weights, as one numeric vector
# (NA where a fit failed).
replicate_cell <- function(d, n, seed, how = NULL) {
  set.seed(seed)
  m <- make_data(d, n)
  if (!is.null(how)) m$data$y <- contaminate(m$data$y, how)
  k <- length(m$truth)
  pad <- function(v, len) if (is.null(v)) rep(NA_real_, len) else as.numeric(v)
  c(pad(ml_row(m$form, m$data), 2 * k - 1L),
    unlist(lapply(weights, function(w) pad(robust_row(m$form, m$data, w), 2 * k + 2L))))
}

run_cell <- function(d, n, seeds, how = NULL) {
  res <- parallel::mclapply(seeds, function(s) replicate_cell(d, n, s, how), mc.cores = cores,
                            mc.preschedule = TRUE)
  do.call(rbind, lapply(res, function(r) if (is.numeric(r)) r))
}

# The columns of one estimator in a cell's matrix.
block <- function(r, k, which) {
  if (which == "ml") return(list(est = r[, seq_len(k), drop = FALSE],
                                 se = r[, k + seq_len(k - 1L), drop = FALSE]))
  j <- match(which, weights)
  off <- 2L * k - 1L + (j - 1L) * (2L * k + 2L)
  list(est = r[, off + seq_len(k), drop = FALSE], se = r[, off + k + seq_len(k), drop = FALSE],
       converged = r[, off + 2L * k + 1L], collapsed = r[, off + 2L * k + 2L])
}

source(file.path("bench", "markdown.R"))
fmt_table <- md_table
lines <- c("# nb_robust's two weights: efficiency, coverage and bias", "",
           sprintf(paste0("Seeded Monte Carlo, %d replications a clean cell (%d contaminated), ",
                          "efficiency %g, %s, R %s, %d cores."), reps, reps %/% 2L, efficiency,
                   format(Sys.Date()), getRversion(), cores), "")
emit <- function(title, df, note = NULL) {
  blk <- c(paste("##", title), "", note, if (!is.null(note)) "", fmt_table(df), "")
  cat(blk, sep = "\n")
  lines <<- c(lines, blk)
}

# ---- clean cells -------------------------------------------------------------
clean <- list()
seed0 <- 0L
for (nm in names(designs)) {
  for (n in c(1000L, 100L)) {
    d <- designs[[nm]]
    seed0 <- seed0 + 100000L
    r <- run_cell(d, n, seed0 + seq_len(reps))
    k <- length(make_data(d, 10L)$truth)
    truth <- make_data(d, 10L)$truth
    ml <- block(r, k, "ml")
    for (w in weights) {
      b <- block(r, k, w)
      ok <- b$converged == 1 & stats::complete.cases(ml$est) & stats::complete.cases(b$est)
      beta <- seq_len(k - 1L)
      eff <- apply(ml$est[ok, beta, drop = FALSE], 2L, stats::var) /
        apply(b$est[ok, beta, drop = FALSE], 2L, stats::var)
      z <- abs(sweep(b$est[ok, beta, drop = FALSE], 2L, truth[beta])) / b$se[ok, beta, drop = FALSE]
      cover <- colMeans(z <= stats::qnorm(0.975))
      clean[[length(clean) + 1L]] <- data.frame(
        design = nm, n = n, weight = w, converged = mean(b$converged == 1, na.rm = TRUE),
        failed = mean(is.na(b$converged)), collapsed = sum(b$collapsed == 1, na.rm = TRUE),
        eff_min = min(eff), eff_max = max(eff), eff_slope = eff[[2L]],
        cover_min = min(cover), cover_max = max(cover),
        alpha_mean = mean(b$est[ok, k]), alpha_ml = mean(ml$est[ok, k]))
    }
  }
}
emit("Clean data: efficiency of the coefficients and 95% Wald coverage",
     do.call(rbind, clean),
     paste0("eff = var(glm.nb) / var(nb_robust) over the converged replications, per ",
            "coefficient (min, max over the coefficients; the slope's own); coverage per ",
            "coefficient (min, max). The target is the efficiency above."))

# ---- contaminated cells ------------------------------------------------------
cells <- list(
  list(design = "A", how = list(kind = "replace", value = 24), label = "5% replaced by 24"),
  list(design = "A", how = list(kind = "times"), label = "5% of counts x 10"),
  list(design = "B", how = list(kind = "replace", value = 87), label = "5% replaced by 87"),
  list(design = "C", how = list(kind = "times"), label = "5% of counts x 10"),
  list(design = "C", how = list(kind = "replace", value = 270), label = "5% replaced by 270")
)
bias <- list()
for (cell in cells) {
  d <- designs[[cell$design]]
  seed0 <- seed0 + 100000L
  r <- run_cell(d, 1000L, seed0 + seq_len(reps %/% 2L), cell$how)
  truth <- make_data(d, 10L)$truth
  k <- length(truth)
  ml <- block(r, k, "ml")
  ml_bias <- colMeans(sweep(ml$est, 2L, truth), na.rm = TRUE)
  # The parameters that glm.nb gets wrong beyond its Monte Carlo error (3
  # standard errors): a ratio to a bias that is not there is noise.
  ml_mcse <- apply(ml$est, 2L, stats::sd, na.rm = TRUE) / sqrt(colSums(!is.na(ml$est)))
  moved <- abs(ml_bias) > 3 * ml_mcse
  for (w in weights) {
    b <- block(r, k, w)
    ok <- b$converged == 1 & stats::complete.cases(b$est)
    rb <- colMeans(sweep(b$est[ok, , drop = FALSE], 2L, truth))
    ratio <- abs(rb) / abs(ml_bias)
    a <- b$est[ok, k]
    bias[[length(bias) + 1L]] <- data.frame(
      design = cell$design, contamination = cell$label, weight = w,
      converged = mean(b$converged == 1, na.rm = TRUE),
      collapsed = sum(b$collapsed == 1, na.rm = TRUE),
      ratio_intercept = ratio[[1L]], ratio_slope = ratio[[2L]], ratio_alpha = ratio[[k]],
      ratio_max = max(ratio[moved]),
      bias_sd_other = if (any(!moved)) max(abs(rb[!moved]) /
                                           apply(b$est[ok, !moved, drop = FALSE], 2L,
                                                 stats::sd)) else NA_real_,
      alpha_mean = mean(a), alpha_sd = stats::sd(a),
      alpha_truth = d$alpha, alpha_z = (mean(a) - d$alpha) / stats::sd(a),
      alpha_ml = mean(ml$est[, k], na.rm = TRUE))
  }
}
emit("Contaminated data (n = 1000): bias against glm.nb's, alpha against the truth",
     do.call(rbind, bias),
     paste0("ratio = |mean bias of nb_robust| / |mean bias of glm.nb| per parameter ",
            "(ratio_max over the parameters that glm.nb's bias moves by more than 3 Monte ",
            "Carlo standard errors; bias_sd_other: the largest bias of the others in standard ",
            "deviations of their estimates); alpha_z = (mean alpha - truth) / sd of the alpha ",
            "estimates."))

lines <- c(lines, sprintf("Run time: %.0f s.", as.numeric(difftime(Sys.time(), started,
                                                                     units = "secs"))))
writeLines(lines, out_file)
