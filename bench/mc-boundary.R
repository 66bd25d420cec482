# Monte Carlo study of nb_robust() from the Poisson limit to strong
# over-dispersion, at any efficiency: Poisson and weakly over-dispersed
# counts beside the Poisson glm and MASS::glm.nb, under-dispersed counts,
# contamination near the limit, tiny samples, and the shipped efficiencies
# in clean and contaminated cells. Seeded; run from the package root with
# the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-boundary.R
# Prints the tables and writes bench/results-boundary.md. VESTRANO_MC_REPS
# sets the replications of the main cells (default 200).

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
  library(parallel)
})

reps <- as.integer(Sys.getenv("VESTRANO_MC_REPS", "200"))
cores <- max(1L, min(15L, parallel::detectCores()))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-boundary.md")
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
started <- Sys.time()

counts <- function(n, m, alpha, slope = 0.3) {
  x <- stats::rnorm(n)
  mu <- m * exp(slope * x)
  y <- if (alpha == 0) stats::rpois(n, mu) else stats::rnbinom(n, mu = mu, size = 1 / alpha)
  data.frame(y = y, x = x)
}

# A fit with its warnings' classes, and whether its weights collapsed.
quiet_fit <- function(...) {
  cls <- character()
  t0 <- proc.time()[["elapsed"]]
  f <- tryCatch(withCallingHandlers(nb_robust(...), warning = function(w) {
    cls <<- c(cls, class(w)[1L])
    invokeRestart("muffleWarning")
  }), error = function(e) NULL)
  if (is.null(f)) return(NULL)
  f$seconds <- proc.time()[["elapsed"]] - t0
  f$warned <- cls
  f$collapsed <- mean(f$robustness_weights) < 0.2
  f
}

run <- function(seeds, fun) {
  res <- parallel::mclapply(seeds, fun, mc.cores = cores, mc.preschedule = TRUE)
  # A replication that failed in its worker comes back as a "try-error".
  do.call(rbind, lapply(res, function(r) {
    if ((is.numeric(r) || is.logical(r)) && !inherits(r, "try-error")) as.numeric(r)
  }))
}

source(file.path("bench", "markdown.R"))
fmt_table <- md_table
lines <- c("# nb_robust from the Poisson limit to strong over-dispersion", "",
           sprintf("Seeded Monte Carlo, %d replications a main cell, %s, R %s, %d cores.", reps,
                   format(Sys.Date()), getRversion(), cores), "")
emit <- function(title, df, note = NULL) {
  block <- c(paste("##", title), "", note, if (!is.null(note)) "", fmt_table(df), "")
  cat(block, sep = "\n")
  lines <<- c(lines, block)
}

# ---- Poisson counts ----------------------------------------------------------
n <- 2000L
pois <- do.call(rbind, lapply(c(1, 5, 50, 500, 5000), function(m) {
  r <- run(seq_len(reps), function(s) {
    set.seed(1000 + s)
    d <- counts(n, m, 0)
    f <- quiet_fit(y ~ x, data = d)
    g <- stats::glm(y ~ x, family = stats::poisson, data = d)
    if (is.null(f)) return(c(NA, NA, NA, NA, NA, NA))
    se <- sqrt(diag(stats::vcov(g)))
    c(f$converged, f$alpha == 0, f$alpha / sqrt(2 / (n * m^2)),
      (coef(f) - coef(g)) / se, f$converged && f$collapsed)
  })
  data.frame(mean = m, fits = nrow(r), converged = mean(r[, 1]), at_limit = mean(r[, 2]),
             max_alpha_in_se0 = max(r[, 3]), intercept_gap_se = mean(r[, 4]),
             slope_gap_se = mean(r[, 5]), collapsed_converged = sum(r[, 6]))
}))
emit("Poisson counts (n = 2000, slope 0.3)", pois,
     paste("alpha in units of its standard error at the limit, sqrt(2 / (n mean^2));",
           "gaps: mean difference from the Poisson glm in its standard errors."))

# ---- weak over-dispersion ------------------------------------------------------
weak <- do.call(rbind, lapply(list(c(1000, 5e-4), c(1000, 1e-3), c(1000, 3e-3), c(100, 5e-3)),
                              function(cell) {
  m <- cell[1L]
  a <- cell[2L]
  r <- run(seq_len(reps), function(s) {
    set.seed(2000 + s)
    d <- counts(n, m, a)
    f <- quiet_fit(y ~ x, data = d)
    g <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x, data = d)), error = function(e) NULL)
    if (is.null(f) || is.null(g)) return(rep(NA_real_, 8))
    se <- sqrt(diag(stats::vcov(g)))
    fse <- sqrt(diag(vcov(f)))
    c(f$converged, f$alpha, 1 / g$theta, (coef(f)[2] - coef(g)[2]) / se[2], coef(f)[2],
      coef(g)[2], abs(coef(f)[2] - 0.3) < 1.96 * fse[2], abs(coef(g)[2] - 0.3) < 1.96 * se[2])
  })
  r <- r[stats::complete.cases(r), , drop = FALSE]
  data.frame(mean = m, alpha = a, fits = nrow(r), converged = mean(r[, 1]),
             alpha_robust = mean(r[, 2]), alpha_glm.nb = mean(r[, 3]),
             alpha_ratio = mean(r[, 2]) / mean(r[, 3]), slope_gap_se = mean(r[, 4]),
             slope_efficiency = stats::var(r[, 6]) / stats::var(r[, 5]),
             coverage_robust = mean(r[, 7]), coverage_glm.nb = mean(r[, 8]))
}))
emit("Weak over-dispersion (n = 2000)", weak,
     "slope_efficiency: variance of glm.nb's slope over the robust slope's; coverage of 95% Wald intervals.")

# ---- under-dispersed counts and real data -------------------------------------------
under <- run(seq_len(reps), function(s) {
  set.seed(3000 + s)
  x <- stats::rnorm(500)
  y <- stats::rbinom(500, 20, stats::plogis(0.2 * x))
  f <- quiet_fit(y ~ x, data = data.frame(y, x))
  g <- stats::glm(y ~ x, family = stats::poisson)
  if (is.null(f)) return(c(NA, NA, NA))
  c(f$converged, f$alpha == 0, max(abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g)))))
})
real <- list(
  "MASS::Insurance" = list(Claims ~ District + Group + Age + offset(log(Holders)), MASS::Insurance))
if (requireNamespace("robustbase", quietly = TRUE)) {
  e <- new.env()
  utils::data("possumDiv", package = "robustbase", envir = e)
  real[["robustbase::possumDiv"]] <- list(Diversity ~ Shrubs + Stumps + Stags + Bark + Habitat +
                                            BAcacia + eucalyptus + aspect, e$possumDiv)
}
if (requireNamespace("AER", quietly = TRUE)) {
  e <- new.env()
  utils::data("ShipAccidents", package = "AER", envir = e)
  sa <- subset(e$ShipAccidents, service > 0)
  real[["AER::ShipAccidents"]] <- list(incidents ~ type + construction + operation +
                                         offset(log(service)), sa)
}
under_df <- data.frame(data = "binomial(20, p), n = 500", fits = nrow(under),
                       converged = mean(under[, 1]), at_limit = mean(under[, 2]),
                       max_gap_se = mean(under[, 3]))
for (nm in names(real)) {
  f <- quiet_fit(real[[nm]][[1]], data = real[[nm]][[2]])
  g <- stats::glm(real[[nm]][[1]], family = stats::poisson, data = real[[nm]][[2]])
  under_df <- rbind(under_df, data.frame(
    data = nm, fits = 1, converged = as.numeric(f$converged), at_limit = as.numeric(f$alpha == 0),
    max_gap_se = max(abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g))), na.rm = TRUE)))
}
emit("Under-dispersed and Poisson-like counts", under_df,
     "max_gap_se: largest coefficient difference from the Poisson glm in its standard errors (mean over fits).")

# ---- contamination near the limit -------------------------------------------------
cont <- do.call(rbind, lapply(c(0, 0.002), function(a) {
  r <- run(seq_len(reps), function(s) {
    set.seed(4000 + s)
    d <- counts(n, 200, a)
    bad <- sample.int(n, n / 20)
    d$y[bad] <- d$y[bad] * 10L
    f <- quiet_fit(y ~ x, data = d)
    g <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x, data = d)), error = function(e) NULL)
    if (is.null(f) || is.null(g)) return(rep(NA_real_, 5))
    c(f$converged, coef(f) - c(log(200), 0.3), coef(g) - c(log(200), 0.3))
  })
  r <- r[stats::complete.cases(r), , drop = FALSE]
  data.frame(alpha = a, fits = nrow(r), converged = mean(r[, 1]),
             bias_intercept_robust = mean(r[, 2]), bias_intercept_glm.nb = mean(r[, 4]),
             ratio_intercept = abs(mean(r[, 2]) / mean(r[, 4])),
             bias_slope_robust = mean(r[, 3]), bias_slope_glm.nb = mean(r[, 5]),
             ratio_slope = abs(mean(r[, 3]) / mean(r[, 5])))
}))
emit("5% of counts x 10 near the limit (mean 200, n = 2000)", cont)

# ---- tiny samples --------------------------------------------------------------------
tiny <- do.call(rbind, lapply(list(c(20, 6), c(50, 10)), function(np) {
  nn <- np[1L]
  p <- np[2L]
  r <- run(seq_len(max(reps, 500L)), function(s) {
    set.seed(5000 + s)
    x <- matrix(stats::rnorm(nn * (p - 1)), nn)
    y <- stats::rnbinom(nn, mu = exp(1 + x %*% rep(0.2, p - 1)), size = 2)
    f <- quiet_fit(y ~ x, data = data.frame(y = y, x = I(x)))
    if (is.null(f)) return(c(0, 0, 0))
    c(f$converged, f$alpha == 0, f$converged && f$collapsed)
  })
  data.frame(n = nn, p = p, fits = nrow(r), converged = mean(r[, 1]), at_limit = mean(r[, 2]),
             collapsed_converged = sum(r[, 3]))
}))
emit("Tiny samples (NB, alpha 0.5)", tiny)

# ---- efficiencies ------------------------------------------------------------------------
cells <- expand.grid(m = c(0.5, 5, 500), alpha = c(0.05, 1, 5), contamination = c("none", "x10", "q999"),
                     stringsAsFactors = FALSE)
eff_reps <- max(20L, reps %/% 4L)
effs <- do.call(rbind, lapply(c(0.85, 0.9, 0.95, 0.99), function(eff) {
  do.call(rbind, lapply(seq_len(nrow(cells)), function(k) {
    cl <- cells[k, ]
    r <- run(seq_len(eff_reps), function(s) {
      set.seed(6000 + s)
      d <- counts(1000, cl$m, cl$alpha)
      bad <- sample.int(1000, 50)
      if (cl$contamination == "x10") d$y[bad] <- d$y[bad] * 10L
      if (cl$contamination == "q999") {
        d$y[bad] <- 3 * stats::qnbinom(0.999, mu = cl$m, size = 1 / cl$alpha)
      }
      f <- quiet_fit(y ~ x, data = d, efficiency = eff)
      if (is.null(f)) return(c(0, 0, NA))
      c(f$converged, f$converged && f$collapsed, f$seconds)
    })
    data.frame(efficiency = eff, mean = cl$m, alpha = cl$alpha, contamination = cl$contamination,
               fits = nrow(r), converged = mean(r[, 1]), collapsed_converged = sum(r[, 2]),
               seconds = mean(r[, 3], na.rm = TRUE))
  }))
}))
summary_eff <- do.call(rbind, lapply(split(effs, effs$efficiency), function(e) {
  data.frame(efficiency = e$efficiency[1L], cells = nrow(e), fits = sum(e$fits),
             converged = sum(e$converged * e$fits) / sum(e$fits),
             worst_cell = min(e$converged), collapsed_converged = sum(e$collapsed_converged),
             seconds = mean(e$seconds))
}))
summary_eff$time_vs_default <- summary_eff$seconds / summary_eff$seconds[summary_eff$efficiency == 0.95]
emit(sprintf("Efficiencies (n = 1000, %d replications a cell)", eff_reps), summary_eff,
     paste("cells: means 0.5, 5, 500 x alpha 0.05, 1, 5 x clean, 5% of counts x 10,",
           "5% replaced by 3x the 99.9% quantile"))
emit("Efficiencies, every cell", effs)

lines <- c(lines, sprintf("Total time %.1f minutes.",
                          as.numeric(difftime(Sys.time(), started, units = "mins"))))
writeLines(lines, out_file)
