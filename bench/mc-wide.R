# Monte Carlo study of fits with many columns beside the rows: how often
# nb_robust() converges, in how many iterations and passes, and how far its
# coefficients lie from MASS::glm.nb's. Seeded; run from the package root
# with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-wide.R
# Prints the table and writes bench/results-mc-wide.md (VESTRANO_MC_OUT
# another file, e.g. to measure another build; VESTRANO_MC_CELLS the cells
# to run, as "n:p:replications,...").
#
# Data as in bench/bench-wide.R: p normal covariates scaled by 0.5 / sqrt(p)
# (a linear predictor of spread about 0.5 whatever p) beside an intercept of
# 1, coefficients drawn from N(0, 1) each replication, counts negative
# binomial with alpha = 0.5; the "x10" cells multiply 5% of the counts by 10.
# Small cells run one fit a core (one thread each); the cells of 2000 rows
# one fit at a time with the default threads.

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
  library(parallel)
})

cores <- max(1L, min(15L, parallel::detectCores()))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-mc-wide.md")
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
cells_given <- Sys.getenv("VESTRANO_MC_CELLS",
                   "150:60:200,150:60x10:200,300:100:100,2000:500:10,2000:1000:6")
cells <- lapply(strsplit(strsplit(cells_given, ",")[[1L]], ":"), function(v) {
  list(n = as.integer(v[1L]), p = as.integer(sub("x10", "", v[2L])),
       dirty = grepl("x10", v[2L]), reps = as.integer(v[3L]))
})

passes <- new.env()
passes$n <- 0L
suppressMessages(trace("native_pass", quote(assign("n", passes$n + 1L, envir = passes)),
                       where = asNamespace("vestrano"), print = FALSE))

one <- function(cell, seed) {
  set.seed(90000 + 1000 * cell$p + seed)
  n <- cell$n
  p <- cell$p
  x <- matrix(stats::rnorm(n * p), n) / sqrt(p) * 0.5
  y <- stats::rnbinom(n, mu = exp(1 + drop(x %*% stats::rnorm(p))), size = 2)
  if (cell$dirty) {
    bad <- seq(1L, n, by = 20L)
    y[bad] <- 10L * y[bad]
  }
  threads <- if (n >= 2000L) nb_robust_control()$threads else 1L
  passes$n <- 0L
  t0 <- proc.time()[["elapsed"]]
  f <- tryCatch(suppressWarnings(nb_robust(y ~ x, threads = threads)), error = function(e) {
    message("seed ", seed, ": ", conditionMessage(e))
    NULL
  })
  secs <- proc.time()[["elapsed"]] - t0
  if (is.null(f)) return(c(0, NA, NA, NA, NA, secs))
  if (!f$converged) message("seed ", seed, ": ", f$status)
  g <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x)), error = function(e) NULL)
  gap <- if (is.null(g)) NA else max(abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g))))
  c(f$converged, f$iter, passes$n, f$alpha, gap, secs)
}

rows <- lapply(cells, function(cell) {
  seeds <- seq_len(cell$reps)
  r <- if (cell$n >= 2000L) {
    do.call(rbind, lapply(seeds, function(s) one(cell, s)))
  } else {
    do.call(rbind, parallel::mclapply(seeds, function(s) one(cell, s), mc.cores = cores))
  }
  ok <- r[, 1] == 1
  cat(sprintf("n = %d, p = %d%s: %d of %d converged\n", cell$n, cell$p,
              if (cell$dirty) " (x10)" else "", sum(ok), nrow(r)))
  data.frame(n = cell$n, p = cell$p, counts = if (cell$dirty) "5% x 10" else "clean",
             fits = nrow(r), converged = mean(ok),
             `median iterations` = stats::median(r[ok, 2]), `largest iterations` = max(r[ok, 2]),
             `median passes` = stats::median(r[ok, 3]), `median alpha` = stats::median(r[ok, 4]),
             `median largest gap (SE)` = stats::median(r[ok, 5], na.rm = TRUE),
             `median seconds` = stats::median(r[, 6]), check.names = FALSE)
})
res <- do.call(rbind, rows)

source(file.path("bench", "markdown.R"))
lines <- c("# Fits with many columns: convergence", "",
           sprintf("Seeded Monte Carlo, %s, R %s, %s, %d cores (bench/mc-wide.R).",
                   format(Sys.Date()), getRversion(),
                   cpu_model(), cores), "",
           paste0("p normal covariates scaled to a linear predictor of spread 0.5 and an ",
                  "intercept, coefficients N(0, 1), alpha = 0.5. Iterations, passes (every pass ",
                  "over the rows, those of the sums alone included) and alpha over the fits ",
                  "that converged; largest gap: max |nb_robust - glm.nb| over glm.nb's ",
                  "standard errors. Fits of 2000 rows: one at a time, default threads; others ",
                  "one a core."), "",
           md_table(res))
writeLines(lines, out_file)
cat(lines, sep = "\n")
cat("\nwritten to", out_file, "\n")
