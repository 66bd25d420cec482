# vestrano benchmarks: passes over rows that the workers of a socket cluster
# make themselves, so that no row sits in the calling process.
#
#   R_LIBS=lib Rscript bench/bench-cluster.R
#
# 4 local workers (parallel::makePSOCKcluster(4)), each making its share of
# n rows (p = 5: an intercept and four normal covariates, counts negative
# binomial with alpha = 0.5, mean about 5) by a function called on the
# worker, the design built there with nb_robust_cluster_data(); then passes
# of the Newton iteration's form (rows = FALSE) over all the rows, on 1 and 2
# threads a worker, and the start's subsample gathered from the workers.
# Prints a table and writes bench/results-cluster.md.
# VESTRANO_BENCH_N: the number of rows (default 1e8); VESTRANO_BENCH_QUICK=1:
# 1e6 rows, results to a temporary file.

suppressPackageStartupMessages(library(vestrano))
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
source(file.path(bench_dir, "markdown.R"))
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
n <- if (quick) 1e6 else as.numeric(Sys.getenv("VESTRANO_BENCH_N", "1e8"))
workers <- 4L
ns <- asNamespace("vestrano")

elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}

cl <- parallel::makePSOCKcluster(workers)
on.exit(parallel::stopCluster(cl))
set_paths <- function(p) invisible(.libPaths(p))
environment(set_paths) <- globalenv()
invisible(parallel::clusterCall(cl, set_paths, .libPaths()))

# Worker j of k makes rows (j - 1) n / k + 1 .. j n / k, each from its own seed.
make <- function(j, k) {
  rows <- round(n * j / k) - round(n * (j - 1) / k)
  set.seed(1000 + j)
  x <- matrix(stats::rnorm(rows * 4) * 0.4, rows, 4, dimnames = list(NULL, paste0("x", 1:4)))
  mu <- exp(1.5 + drop(x %*% c(0.3, -0.2, 0.1, 0.25)))
  data.frame(y = stats::rnbinom(rows, mu = mu, size = 2), x)
}
environment(make) <- list2env(list(n = n), parent = globalenv())
t_build <- elapsed(cd <- ns$nb_robust_cluster_data(cl, make, y ~ x1 + x2 + x3 + x4))
rss <- function() {
  f <- function() {
    v <- grep("^VmRSS", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", v)) / 1024
  }
  environment(f) <- globalenv()
  unlist(parallel::clusterCall(cl, f))
}
worker_mb <- rss()
grid <- ns$default_correction_grid()
beta <- c(1.5, 0.3, -0.2, 0.1, 0.25)
rows <- list()
for (k in c(1L, 2L)) {
  passer <- ns$cluster_passer(cl, cd$key, threads = k)
  passer(beta, 0.5, grid)
  t <- vapply(1:3, function(i) elapsed(r <- passer(beta, 0.5, grid)), 0)
  rows[[k]] <- data.frame(step = sprintf("one pass, %d thread(s) a worker", k),
                          seconds = stats::median(t), ns_per_row = 1e9 * stats::median(t) / n)
}
t_sub <- elapsed(sub <- ns$cluster_subsample(cl, cd$key, 5000L))
tab <- rbind(data.frame(step = "workers make their rows and designs", seconds = t_build,
                        ns_per_row = 1e9 * t_build / n),
             do.call(rbind, rows),
             data.frame(step = "the start's subsample gathered (5000 rows)", seconds = t_sub,
                        ns_per_row = NA_real_))
print(tab, row.names = FALSE)

fmt <- function(v) if (is.na(v)) "" else format(signif(v, 3))
lines <- c(
  "# Passes over rows made by the workers of a socket cluster",
  "",
  machine_line(),
  "",
  sprintf(paste0("n = %g rows, p = 5, made by %d local socket workers (%s rows each); ",
                 "resident memory of the workers after the build: %s MB. Passes of the ",
                 "Newton iteration's form (rows = FALSE), medians of 3."),
          n, workers, paste(format(cd$rows, big.mark = ","), collapse = ", "),
          paste(round(worker_mb), collapse = ", ")),
  "",
  "| step | seconds | ns per row |",
  "|---|---|---|",
  sprintf("| %s | %s | %s |", tab$step, vapply(tab$seconds, fmt, ""),
          vapply(tab$ns_per_row, fmt, "")))
target <- if (quick) tempfile("results-cluster", fileext = ".md") else
  file.path(bench_dir, "results-cluster.md")
writeLines(lines, target)
