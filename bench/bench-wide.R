# vestrano benchmarks: fits with many columns against MASS::glm.nb.
#
#   R_LIBS=lib Rscript bench/bench-wide.R
#
# Data: n = 2000 rows, p normal covariates scaled by 0.5 / sqrt(p) (so that
# the linear predictor has a spread of about 0.5 whatever p) beside an
# intercept of 1, coefficients drawn once from N(0, 1), counts negative
# binomial with alpha = 0.5. For nb_robust() and glm.nb(), in one run: the
# elapsed time, the iterations (nb_robust's Newton iterations; glm.nb's
# alternations of theta and the coefficients) and the passes over the rows
# (nb_robust), the status, and the largest and mean coefficient gap between
# the two in glm.nb's standard errors. The start (robust_start() on the
# same rows) is timed apart. Writes bench/results-wide.md.
# VESTRANO_BENCH_QUICK=1: p = 100 and 250 only, results to a temporary file.

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
})
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
n <- 2000L
ps <- if (quick) c(100L, 250L) else c(100L, 250L, 500L, 1000L)
# VESTRANO_BENCH_P: the column counts to run (comma-separated) and
# VESTRANO_BENCH_OUT the file of the results, e.g. to measure another build.
if (nzchar(Sys.getenv("VESTRANO_BENCH_P"))) {
  ps <- as.integer(strsplit(Sys.getenv("VESTRANO_BENCH_P"), ",")[[1L]])
}
threads <- vestrano::nb_robust_control()$threads

passes <- 0L
trace("native_pass", quote(passes <<- passes + 1L), where = asNamespace("vestrano"),
      print = FALSE)

wide_data <- function(p) {
  set.seed(20261221)
  x <- matrix(stats::rnorm(n * p), n) / sqrt(p) * 0.5
  colnames(x) <- paste0("x", seq_len(p))
  b <- stats::rnorm(p)
  y <- stats::rnbinom(n, mu = exp(1 + drop(x %*% b)), size = 2)
  list(x = x, y = y)
}

elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, time = proc.time()[["elapsed"]] - t)
}

rows <- lapply(ps, function(p) {
  d <- wide_data(p)
  x <- d$x
  y <- d$y
  passes <<- 0L
  fr <- elapsed(suppressWarnings(nb_robust(y ~ x)))
  f <- fr$value
  np <- passes
  xm <- cbind(1, x)
  st <- elapsed(vestrano:::robust_start(xm, as.double(y), rep(0, n), rep(1, n), NULL,
                                        f$control, NULL))$time
  gr <- elapsed(suppressWarnings(MASS::glm.nb(y ~ x)))
  g <- gr$value
  gap <- abs(coef(f) - coef(g)) / sqrt(diag(stats::vcov(g)))
  cat(sprintf("p = %4d: nb_robust %.1f s (%d iterations, %d passes, %s), glm.nb %.1f s\n", p,
              fr$time, f$iter, np, f$status, gr$time))
  data.frame(p = p, `nb_robust (s)` = sprintf("%.1f", fr$time),
             `start (s)` = sprintf("%.1f", st), iterations = f$iter, passes = np,
             status = f$status, alpha = sprintf("%.3g", f$alpha),
             `glm.nb (s)` = sprintf("%.1f", gr$time), `glm.nb iterations` = g$iter,
             `glm.nb alpha` = sprintf("%.3g", 1 / g$theta),
             `time / glm.nb` = sprintf("%.2f", fr$time / gr$time),
             `start / glm.nb` = sprintf("%.2f", st / gr$time),
             `largest gap (SE)` = sprintf("%.2f", max(gap)),
             `mean gap (SE)` = sprintf("%.3f", mean(gap)), check.names = FALSE)
})
res <- do.call(rbind, rows)

source(file.path("bench", "markdown.R"))
lines <- c("# Fits with many columns", "",
           sprintf("%s; %s; %d threads for the passes. One run.", R.version.string,
                   cpu_model(), threads), "",
           paste0("n = 2000, p normal covariates scaled to a linear predictor of spread 0.5 ",
                  "and an intercept, alpha = 0.5 (bench/bench-wide.R). Times are elapsed ",
                  "seconds; the start is robust_start() on the same rows, timed apart. ",
                  "Gaps: |nb_robust - glm.nb| over glm.nb's standard errors."), "",
           md_table(res))
out <- Sys.getenv("VESTRANO_BENCH_OUT",
                  if (quick) tempfile(fileext = ".md") else "bench/results-wide.md")
writeLines(lines, out)
cat(lines, sep = "\n")
cat("\nwritten to", out, "\n")
