# vestrano benchmarks: the fitting pass on several threads, the pass with a
# factor, and the whole fit, in one run.
#
#   R_LIBS=lib Rscript bench/bench-threads.R
#
# 1. One pass (robust_nb_pass(rows = FALSE), the form of a Newton step: sums,
#    Jacobian and meat only) at n = 1e7, p = 5 (an intercept and four normal
#    covariates), alpha = 0.5, mean about 5, the shipped grid, on 1, 2, 4 and
#    8 threads, beside the floor of reading the design once on as many
#    threads and the speedup of a loop of exp() alone, the machine's own
#    scaling at its current load (bench/native/read-design.cpp). The thread counts alternate
#    round after round. Every result is compared with identical() to the one
#    thread's.
# 2. One pass at n = 1e6 with p = 5 and with p = 30 (the same plus a
#    26-level factor, 25 dummy columns), one thread, alternating.
# 3. nb_robust() at n = 1e6, p = 5 on 1 and 8 threads, with the memory it
#    allocates beyond the data (R's heap, the "max used" of gc()).
#
# Prints the tables and writes bench/results-threads.md.
# VESTRANO_BENCH_QUICK=1: n = 1e6 and 1e5, results to a temporary file.

suppressPackageStartupMessages(library(vestrano))
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
source(file.path(bench_dir, "markdown.R"))
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
n_threads <- if (quick) 1e6 else 1e7
n_factor <- if (quick) 1e5 else 1e6
ks <- c(1L, 2L, 4L, 8L)
rounds <- 5L
ns <- asNamespace("vestrano")
grid <- ns$default_correction_grid()

build_dir <- tempfile("vestrano-bench-threads")
dir.create(build_dir)
file.copy(file.path(bench_dir, "native", "read-design.cpp"), build_dir)
so <- file.path(build_dir, paste0("readdesign", .Platform$dynlib.ext))
out <- system2(file.path(R.home("bin"), "R"),
               c("CMD", "SHLIB", "-o", shQuote(so),
                 shQuote(file.path(build_dir, "read-design.cpp"))),
               stdout = TRUE, stderr = TRUE,
               env = "PKG_CXXFLAGS='-std=gnu++17 -pthread' PKG_LIBS=-pthread")
if (!file.exists(so)) stop("cannot build the design reader:\n", paste(out, collapse = "\n"))
dyn.load(so)

elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}

make_data <- function(n, factor_levels = 0L, seed = 7) {
  set.seed(seed)
  x <- cbind(1, matrix(stats::rnorm(n * 4), n, 4) * 0.4)
  beta <- c(1.5, 0.3, -0.2, 0.1, 0.25)
  if (factor_levels > 0L) {
    f <- factor(sample(letters[seq_len(factor_levels)], n, replace = TRUE))
    x <- cbind(x, stats::model.matrix(~f)[, -1])
    beta <- c(beta, seq(-0.2, 0.2, length.out = factor_levels - 1L))
  }
  y <- stats::rnbinom(n, mu = exp(drop(x %*% beta)), size = 2)
  list(x = x, y = as.double(y), offset = rep(0, n), w = rep(1, n), beta = beta)
}

pass <- function(d, k) {
  ns$robust_nb_pass(d$x, d$y, d$offset, d$w, d$beta, 0.5, grid, rows = FALSE, threads = k,
                    checked = TRUE)
}

# ---- 1. threads at n = 1e7 ---------------------------------------------------

d <- make_data(n_threads)
ref <- pass(d, 1L)
t_pass <- t_read <- t_exp <- matrix(NA_real_, rounds, length(ks))
same <- logical(length(ks))
for (r in seq_len(rounds)) {
  for (j in seq_along(ks)) {
    t_pass[r, j] <- elapsed(res <- pass(d, ks[j]))
    if (r == 1L) same[j] <- identical(res, ref)
    t_read[r, j] <- elapsed(.Call("read_design", d$x, ks[j], PACKAGE = "readdesign"))
    t_exp[r, j] <- elapsed(.Call("exp_loop", 2e8, ks[j], PACKAGE = "readdesign"))
  }
}
med <- apply(t_pass, 2, stats::median)
best <- apply(t_pass, 2, min)
read <- apply(t_read, 2, stats::median)
ex <- apply(t_exp, 2, stats::median)
tab1 <- data.frame(threads = ks, pass_median_ms = 1e3 * med, pass_min_ms = 1e3 * best,
                   speedup = med[1] / med, target = 0.7 * ks, met = med[1] / med >= 0.7 * ks,
                   machine_speedup = ex[1] / ex, of_machine = (med[1] / med) / (ex[1] / ex),
                   read_design_ms = 1e3 * read, pass_over_read = med / read,
                   identical_to_one_thread = same)
rm(d, res, ref)
invisible(gc())

# ---- 2. a 26-level factor -------------------------------------------------------

d5 <- make_data(n_factor)
d30 <- make_data(n_factor, factor_levels = 26L)
t5 <- t30 <- numeric(rounds)
for (r in seq_len(rounds)) {
  t5[r] <- elapsed(pass(d5, 1L))
  t30[r] <- elapsed(pass(d30, 1L))
}
tab2 <- data.frame(n = n_factor, design = c("p = 5", "p = 30 (26-level factor)"),
                   median_ms = 1e3 * c(stats::median(t5), stats::median(t30)),
                   min_ms = 1e3 * c(min(t5), min(t30)),
                   ratio_to_p5 = c(1, stats::median(t30) / stats::median(t5)))
rm(d30)

# ---- 3. the whole fit -------------------------------------------------------------

df <- data.frame(y = d5$y, d5$x[, -1])
data_mb <- as.numeric(utils::object.size(df)) / 2^20
fit_row <- function(k) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  t <- elapsed(f <- nb_robust(y ~ ., data = df, control = nb_robust_control(threads = k)))
  peak <- sum(gc()[, 6]) - before
  data.frame(n = nrow(df), threads = k, seconds = t, iterations = f$iter,
             peak_mb_beyond_data = peak, copies_of_design = peak / (8 * 5 * nrow(df) / 2^20))
}
tab3 <- do.call(rbind, lapply(c(1L, 8L, 1L, 8L), fit_row))

# ---- report -------------------------------------------------------------------------

fmt <- function(tab) {
  cells <- lapply(tab, function(v) {
    if (is.double(v)) vapply(v, function(z) format(signif(z, 3)), "") else
      as.character(v)
  })
  body <- do.call(paste, c(cells, sep = " | "))
  c(paste0("| ", paste(names(tab), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(tab)), collapse = "|"), "|"),
    paste0("| ", body, " |"))
}
lines <- c(
  "# The fitting pass on several threads",
  "",
  machine_line(),
  "",
  sprintf(paste0("## One pass, n = %g, p = 5, alpha = 0.5 (rows = FALSE: sums, Jacobian, ",
                 "meat); medians of %d alternating rounds"), n_threads, rounds),
  "",
  paste0("`machine_speedup`: the speedup of a loop of exp() alone (2e8 terms, no memory ",
         "traffic) on as many threads, what the machine gives at its current load; ",
         "`of_machine` = speedup / machine_speedup. `read_design_ms`: reading the design once ",
         "on as many threads, the memory-bandwidth floor of any pass (both in ",
         "bench/native/read-design.cpp)."),
  "",
  fmt(tab1),
  "",
  sprintf("## A 26-level factor: one pass at n = %g, one thread", n_factor),
  "",
  fmt(tab2),
  "",
  sprintf("## nb_robust() at n = %g, p = 5 (data %.0f MB), two rounds each", n_factor, data_mb),
  "",
  fmt(tab3))
writeLines(lines)
target <- if (quick) tempfile("results-threads", fileext = ".md") else
  file.path(bench_dir, "results-threads.md")
writeLines(lines, target)
