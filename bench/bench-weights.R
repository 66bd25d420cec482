# vestrano benchmarks: one pass of the robust negative binomial regression
# with the Huber-type weight and with the biweight, on the same data in one
# run.
#
#   R_LIBS=lib Rscript bench/bench-weights.R
#
# The bare pass (the .Call behind robust_nb_pass(), rows = FALSE: the sums,
# Jacobian and meat of a Newton step) at n = 1e5 and 1e6, p = 5 (an
# intercept and four normal covariates), alpha = 0.5, mean about 5, 5% of the
# counts multiplied by 10, on 1 and 4 threads. The Huber-type pass reads the
# shipped grid (95% efficiency); the biweight pass reads the same tables with
# the bounds doubled (the biweight needs a larger bound than the Huber-type
# weight for the same efficiency), so that the outlying counts get weight 0
# and the others a partial weight. The two weights alternate round after
# round; the table gives the medians and their ratio, and the shares of the
# observations with weight below 1 and with weight 0. Each result is also
# compared with identical() to the one thread's.
#
# Prints the table and writes bench/results-weights.md.
# VESTRANO_BENCH_QUICK=1: n = 1e4 and 1e5, results to a temporary file.

suppressPackageStartupMessages(library(vestrano))
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
source(file.path(bench_dir, "markdown.R"))
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
sizes <- if (quick) c(1e4, 1e5) else c(1e5, 1e6)
threads <- c(1L, 4L)
ns <- asNamespace("vestrano")

huber <- ns$shipped_correction_grid(0.95)
bi <- huber
bi$weight <- "biweight"
bi$tables$tc <- 2 * bi$tables$tc
grids <- list(huber = ns$check_any_grid(huber), biweight = ns$check_any_grid(bi))

source(file.path(bench_dir, "pass-data.R"))

one_pass <- function(d, g, k, rows = FALSE) {
  ns$native_pass(d$x, d$y, d$offset, d$w, d$beta, d$alpha, g, FALSE, rows, NULL, k)
}

run <- function(n) {
  d <- pass_bench_data(n)
  rounds <- if (n >= 1e6) 15L else 40L
  shares <- lapply(grids, function(g) {
    w <- one_pass(d, g, 1L, rows = TRUE)$weights
    c(below = mean(w < 1), zero = mean(w == 0))
  })
  do.call(rbind, lapply(threads, function(k) {
    first <- lapply(grids, function(g) one_pass(d, g, 1L))
    times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, names(grids)))
    same <- TRUE
    for (r in seq_len(rounds)) {
      for (kind in names(grids)) {
        t0 <- bench::hires_time()
        res <- one_pass(d, grids[[kind]], k)
        times[r, kind] <- as.numeric(bench::hires_time() - t0)
        same <- same && identical(res, first[[kind]])
      }
    }
    med <- apply(times, 2L, stats::median)
    data.frame(n = n, threads = k, huber_ms = 1e3 * med[["huber"]],
               biweight_ms = 1e3 * med[["biweight"]],
               ratio = med[["biweight"]] / med[["huber"]],
               huber_below_1 = shares$huber[["below"]],
               biweight_below_1 = shares$biweight[["below"]],
               biweight_zero = shares$biweight[["zero"]], identical = same)
  }))
}
tab <- do.call(rbind, lapply(sizes, run))
rownames(tab) <- NULL

fmt <- tab
fmt$n <- format(fmt$n, scientific = TRUE)
for (v in c("huber_ms", "biweight_ms")) fmt[[v]] <- sprintf("%.2f", fmt[[v]])
fmt$ratio <- sprintf("%.2f", fmt$ratio)
for (v in c("huber_below_1", "biweight_below_1", "biweight_zero")) {
  fmt[[v]] <- sprintf("%.3f", fmt[[v]])
}
print(fmt, row.names = FALSE)

lines <- c(
  "# One pass: the Huber-type weight and the biweight",
  "",
  machine_line(),
  "",
  paste0("The bare pass (sums, Jacobian, meat; no rows), p = 5, alpha = 0.5, 5% of counts ",
         "x 10. Huber-type: the shipped grid (95% efficiency); biweight: its tables with the ",
         "bounds doubled. Medians of alternating rounds; `ratio` = biweight / Huber-type at ",
         "the same n and threads; `*_below_1`, `biweight_zero`: shares of the observations ",
         "with weight below 1 and with weight 0 (which skip the rest of the pass); ",
         "`identical`: every round gave the one thread's doubles."),
  "",
  md_table(fmt))
target <- if (quick) tempfile("results-weights", fileext = ".md") else
  file.path(bench_dir, "results-weights.md")
writeLines(lines, target)
cat("written to", target, "\n")
