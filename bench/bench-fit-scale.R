# vestrano benchmarks: the whole robust fit at scale against MASS::glm.nb.
#
#   R_LIBS=lib Rscript bench/bench-fit-scale.R
#
# Data: n rows, p = 5 normal covariates (and an intercept), counts negative
# binomial with alpha = 0.5 and mean about 5. Each row of the tables is one
# fresh Rscript process (so that the first fit of a session is seen as it
# is): nb_robust() on 1 and 8 threads, glm.nb() (once at 1e7, where it takes
# minutes). Measured in the process: the elapsed time of the first and the
# second fit, the share of the robust start in the fit (robust_start() on
# the same rows, timed apart), the peak memory beyond the data (R's "max
# used" after gc(reset = TRUE), and the peak resident size of the process
# beyond its size before the fit, the kernel's high-water mark reset through
# /proc/self/clear_refs), in copies of the n x 6 design, and the size of the
# result (object.size() and the length of serialize()).
# VESTRANO_BENCH_BASE_LIB: a library holding another build of the package,
# whose fits at 1e6 and 1e7 are measured too (the "before" rows).
# VESTRANO_BENCH_QUICK=1: n = 1e4 and 1e5 only, results to a temporary file.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
script <- file.path(bench_dir, "bench-fit-scale.R")
args <- commandArgs(TRUE)
p <- 5L

scale_data <- function(n) {
  set.seed(20261221)
  x <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  d <- as.data.frame(x)
  d$y <- stats::rnbinom(n, mu = exp(log(5) + drop(x %*% rep(0.1, p))), size = 2)
  d
}

rss_mb <- function(field) {
  s <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) / 1024
}

# The peak of R's heap and of the process beyond their levels before `expr`.
peak <- function(expr) {
  base <- sum(gc(reset = TRUE)[, 2L])
  writeLines("5", "/proc/self/clear_refs")
  rss0 <- rss_mb("VmRSS")
  t <- proc.time()[["elapsed"]]
  value <- force(expr)
  t <- proc.time()[["elapsed"]] - t
  g <- gc()
  list(value = value, time = t, heap = sum(g[, 6L]) - base, rss = rss_mb("VmHWM") - rss0)
}

child <- function(what, n, threads) {
  d <- scale_data(n)
  design <- n * (p + 1) * 8 / 2^20
  # A formula of the global environment: one of this frame would take the
  # data (and the fit itself) into the serialized result.
  fm <- stats::as.formula("y ~ .", env = globalenv())
  fit <- switch(what,
    nb_robust = function() vestrano::nb_robust(fm, data = d, threads = threads),
    glm.nb = function() MASS::glm.nb(fm, data = d))
  one <- peak(fit())
  size <- c(object.size(one$value), length(serialize(one$value, NULL))) / 2^20
  f1 <- one$value
  one$value <- NULL
  start <- NA_real_
  if (what == "nb_robust") {
    xm <- stats::model.matrix(f1)
    yy <- as.double(d$y)
    zero <- rep(0, n)
    ones <- rep(1, n)
    start <- min(vapply(1:3, function(i) system.time(vestrano:::robust_start(
      xm, yy, zero, ones, NULL, f1$control, NULL))[["elapsed"]], 0))
    rm(xm)
  }
  rm(f1)
  # glm.nb at 1e7 once: it takes minutes.
  two <- if (what == "glm.nb" && n >= 1e7) NULL else peak(fit())
  two$value <- NULL
  r <- c(n = n, threads = threads, time1 = one$time, time2 = if (is.null(two)) NA else two$time,
         start = start, heap1 = one$heap / design, heap2 = if (is.null(two)) NA else
           two$heap / design, rss1 = one$rss / design, rss2 = if (is.null(two)) NA else
           two$rss / design, size = size[1L], serial = size[2L], design = design)
  cat("RESULT", deparse(r, width.cutoff = 500L), "\n")
}

if (length(args) && args[1L] == "--child") {
  lib <- args[5L]
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(vestrano))
  child(args[2L], as.numeric(args[3L]), as.integer(args[4L]))
  quit(save = "no")
}

quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
base_lib <- Sys.getenv("VESTRANO_BENCH_BASE_LIB")
sizes <- if (quick) c(1e4, 1e5) else c(1e5, 1e6, 1e7)
runs <- do.call(rbind, c(
  lapply(sizes, function(n) rbind(
    data.frame(build = "this", what = "nb_robust", n = n, threads = 1L),
    data.frame(build = "this", what = "nb_robust", n = n, threads = 8L),
    data.frame(build = "this", what = "glm.nb", n = n, threads = 1L))),
  if (nzchar(base_lib)) lapply(setdiff(sizes, 1e5), function(n)
    data.frame(build = "before", what = "nb_robust", n = n, threads = 1L))))

run_child <- function(r) {
  lib <- if (r$build == "before") base_lib else ""
  env <- c(paste0("R_USER_CACHE_DIR=", tempdir()), paste0("R_LIBS=", Sys.getenv("R_LIBS")))
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "--child", r$what, format(r$n, scientific = FALSE),
                   r$threads, shQuote(lib)), stdout = TRUE, stderr = FALSE, env = env)
  line <- grep("^RESULT", out, value = TRUE)
  if (!length(line)) stop("no result from ", r$what, " at n = ", r$n)
  v <- eval(parse(text = sub("^RESULT", "", line)))
  cat(sprintf("%-6s %-9s n = %-6g threads %d: %.1f s\n", r$build, r$what, r$n, r$threads,
              v[["time1"]]))
  v
}
res <- cbind(runs, do.call(rbind, lapply(seq_len(nrow(runs)), function(i) run_child(runs[i, ]))))
res <- res[, !duplicated(names(res))]

f1 <- function(v) ifelse(is.na(v), "", sprintf("%.1f", v))
f2 <- function(v) ifelse(is.na(v), "", sprintf("%.2f", v))
glm_time <- function(n) res$time1[res$what == "glm.nb" & res$n == n & res$build == "this"]
this <- res[res$build == "this", ]
timing <- data.frame(
  n = format(this$n, scientific = TRUE), fit = this$what, threads = this$threads,
  `first fit (s)` = f2(this$time1), `second fit (s)` = f2(this$time2),
  `glm.nb / fit` = f1(vapply(this$n, glm_time, 0) / this$time1),
  `start (s)` = f2(this$start), `start share` = ifelse(is.na(this$start), "",
                                                      sprintf("%.1f%%", 100 * this$start /
                                                                this$time1)),
  check.names = FALSE)
memory <- data.frame(
  build = res$build, n = format(res$n, scientific = TRUE), fit = res$what, threads = res$threads,
  `design (MB)` = f1(res$design), `heap peak, first` = f2(res$heap1),
  `heap peak, second` = f2(res$heap2), `RSS peak, first` = f2(res$rss1),
  `RSS peak, second` = f2(res$rss2), `result (MB)` = f1(res$size),
  `serialized (MB)` = f1(res$serial), check.names = FALSE)

md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L]
lines <- c("# The whole fit at scale", "",
           sprintf("%s; %s; %d cores. One run, every row a fresh Rscript process.",
                   R.version.string, trimws(sub("^model name\\s*:", "", cpu)),
                   parallel::detectCores()), "",
           paste0("n rows, p = 5 normal covariates and an intercept, alpha = 0.5, mean about 5 ",
                  "(bench/bench-fit-scale.R). Times are elapsed seconds; the start is ",
                  "robust_start() on the same rows, timed apart (best of 3)."), "",
           md_table(timing), "",
           paste0("Memory beyond the data, in copies of the n x 6 design: R's heap (max used ",
                  "after gc(reset = TRUE), which counts garbage not yet collected) and the ",
                  "process' resident size (high-water mark). \"before\": the build without the ",
                  "lean result (the terms psi kept in the fit, qr() of the design)."), "",
           md_table(memory))
out <- if (quick) tempfile(fileext = ".md") else file.path(bench_dir, "results-fit-scale.md")
writeLines(lines, out)
cat(lines, sep = "\n")
cat("\nwritten to", out, "\n")
