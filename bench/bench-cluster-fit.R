# vestrano benchmarks: a whole robust fit of rows that the workers of a
# socket cluster make themselves (nb_robust_cluster_data()).
#
#   R_LIBS=lib Rscript bench/bench-cluster-fit.R
#
# 4 local workers, each making its share of n rows (p = 5 normal
# covariates and an intercept, alpha = 0.5, mean about 5, as in
# bench-fit-scale.R) by a function called on the worker; then
# nb_robust(formula, data = <those rows>) with 2 threads a worker. Reported:
# the time to make the rows, the fit's time, the workers' and the calling
# process' resident memory (peaks, from the kernel's high-water marks).
# Writes bench/results-cluster-fit.md. VESTRANO_BENCH_N: the number of rows
# (default 2e7); VESTRANO_BENCH_QUICK=1: 1e6 rows, results to a temporary file.

suppressPackageStartupMessages(library(vestrano))
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
n <- if (quick) 1e6 else as.numeric(Sys.getenv("VESTRANO_BENCH_N", "2e7"))
workers <- 4L
p <- 5L

elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}
hwm <- function() {
  v <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", v)) / 1024
}
environment(hwm) <- globalenv()

cl <- parallel::makePSOCKcluster(workers)
on.exit(parallel::stopCluster(cl))
set_paths <- function(p) invisible(.libPaths(p))
environment(set_paths) <- globalenv()
invisible(parallel::clusterCall(cl, set_paths, .libPaths()))

make <- function(j, k) {
  rows <- round(n * j / k) - round(n * (j - 1) / k)
  set.seed(2000 + j)
  x <- matrix(stats::rnorm(rows * p), rows, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  d <- as.data.frame(x)
  d$y <- stats::rnbinom(rows, mu = exp(log(5) + drop(x %*% rep(0.1, p))), size = 2)
  d
}
environment(make) <- list2env(list(n = n, p = p), parent = globalenv())
fm <- y ~ x1 + x2 + x3 + x4 + x5
t_build <- elapsed(cd <- nb_robust_cluster_data(cl, make, fm))
after_build <- unlist(parallel::clusterCall(cl, hwm))
t_fit <- elapsed(fit <- nb_robust(fm, data = cd, control = nb_robust_control(threads = 2L)))
worker_peak <- unlist(parallel::clusterCall(cl, hwm))
caller_peak <- hwm()
result_mb <- as.numeric(object.size(fit)) / 2^20
design_mb <- n * (p + 1) * 8 / 2^20

cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
cpu <- if (length(cpu)) trimws(sub("^model name\\s*:", "", cpu[1])) else NA_character_
lines <- c(
  "# A whole fit of rows made by the workers of a socket cluster", "",
  sprintf("%s, %d cores; %s; %s UTC.", cpu, parallel::detectCores(), R.version.string,
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")), "",
  sprintf(paste0("n = %g rows (p = 5 and an intercept, alpha 0.5, mean about 5), made by %d ",
                 "local socket workers (%s rows each); the fit on 2 threads a worker ",
                 "(bench/bench-cluster-fit.R). The design is %.0f MB."),
          n, workers, paste(format(cd$rows, scientific = TRUE), collapse = ", "), design_mb), "",
  "| step | seconds |", "|---|---|",
  sprintf("| workers make their rows and designs | %.1f |", t_build),
  sprintf("| the fit (%d iterations, %s) | %.1f |", fit$iter, fit$status, t_fit), "",
  sprintf("Peak resident memory of the workers after the build: %s MB; after the fit: %s MB.",
          paste(round(after_build), collapse = ", "), paste(round(worker_peak), collapse = ", ")),
  sprintf(paste0("Peak resident memory of the calling process: %.0f MB (the counts, weights ",
                 "and offsets gathered, the last pass's rows, the result of %.0f MB); the ",
                 "design never sits there."), caller_peak, result_mb), "",
  sprintf("alpha = %.4f; coefficients %s.", fit$alpha,
          paste(sprintf("%.4f", coef(fit)), collapse = ", ")))
out <- if (quick) tempfile(fileext = ".md") else file.path(bench_dir, "results-cluster-fit.md")
writeLines(lines, out)
cat(lines, sep = "\n")
cat("\nwritten to", out, "\n")
