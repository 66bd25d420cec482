# vestrano benchmarks: one pass of the robust negative binomial regression
# (robust_nb_pass(): the sum of psi, the exact Jacobian and, when asked, the
# psi rows) against the minimal loop that does the per-observation work no
# pass can avoid (bench/native/minimal-pass.cpp: linear predictor, exp, the
# lookup of the seven terms on the grid's nodes, log), on the same data in
# one run.
#
#   R_LIBS=lib Rscript bench/bench-fit-pass.R
#
# p = 5 (an intercept and four covariates), alpha = 0.5, 5% of the counts
# multiplied by 10; a grid of 6 dispersion by 20 log-spaced mean nodes built
# by build_correction_grid() at 95% efficiency (two neighbouring mean nodes
# at a time, the builder taking equally spaced nodes only). Prints a table
# and writes bench/results-fit-pass.md.
# VESTRANO_BENCH_QUICK=1: n = 1e4 and 1e5 only, results to a temporary file.

suppressPackageStartupMessages({
  library(vestrano)
  library(bench)
})

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
source(file.path(bench_dir, "markdown.R"))
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
sizes <- if (quick) c(1e4, 1e5) else c(1e4, 1e5, 1e6)
ns <- asNamespace("vestrano")

# ---- the minimal loop, built against the package's own headers -------------

build_dir <- tempfile("vestrano-bench-pass")
dir.create(build_dir)
file.copy(file.path(bench_dir, "native", "minimal-pass.cpp"), build_dir)
src_dir <- normalizePath(file.path(bench_dir, "..", "src"))
so <- file.path(build_dir, paste0("minimalpass", .Platform$dynlib.ext))
out <- system2(file.path(R.home("bin"), "R"),
               c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(build_dir,
                 "minimal-pass.cpp"))), stdout = TRUE, stderr = TRUE,
               env = paste0("PKG_CXXFLAGS='-std=gnu++17 -I", src_dir, "'"))
if (!file.exists(so)) stop("cannot build the minimal loop:\n", paste(out, collapse = "\n"))
dyn.load(so)

# ---- grid and data ------------------------------------------------------------

alpha_nodes <- seq(0.1, 1.6, by = 0.3)
mu_nodes <- exp(seq(log(0.2), log(200), length.out = 20))
started <- proc.time()[["elapsed"]]
parts <- lapply(seq(1, 19, by = 2), function(j) {
  build_correction_grid(alpha_nodes, mu_nodes[j:(j + 1)], progress = FALSE)
})
grid <- structure(list(
  alo = alpha_nodes[1], ahi = alpha_nodes[6], mlo = mu_nodes[1], mhi = mu_nodes[20],
  agrid = alpha_nodes, na = 6L, mgrid = mu_nodes, nm = 20L,
  tables = lapply(stats::setNames(nm = names(parts[[1]]$tables)), function(t) {
    do.call(cbind, lapply(parts, function(g) g$tables[[t]]))
  })), class = "correction_grid")
grid_seconds <- proc.time()[["elapsed"]] - started
g <- ns$check_any_grid(grid)

source(file.path(bench_dir, "pass-data.R"))

# ---- timings ------------------------------------------------------------------

run <- function(n) {
  d <- pass_bench_data(n)
  pass_call <- function(psi) {
    .Call(ns$C_fit_pass, d$x, d$y, d$offset, d$w, d$beta, d$alpha, g$agrid, g$mgrid,
          g$tables, psi, TRUE, NULL, 1L, ns$weight_code(g$weight), TRUE)
  }
  r <- pass_call(FALSE)
  m <- bench::mark(
    minimal = .Call("minimal_pass", d$x, d$beta, d$alpha, g$agrid, g$mgrid, g$tables,
                    PACKAGE = "minimalpass"),
    pass = pass_call(FALSE),
    pass_psi = pass_call(TRUE),
    robust_nb_pass = ns$robust_nb_pass(d$x, d$y, d$offset, d$w, d$beta, d$alpha, grid),
    iterations = if (n >= 1e6) 15 else 30, check = FALSE, filter_gc = FALSE)
  floor <- as.numeric(m$median[1])
  data.frame(n = n, call = as.character(m$expression), median_ms = 1e3 * as.numeric(m$median),
             min_ms = 1e3 * as.numeric(m$min), ratio_to_minimal = as.numeric(m$median) / floor,
             ns_per_obs = 1e9 * as.numeric(m$median) / n,
             mem_alloc_mb = as.numeric(m$mem_alloc) / 2^20,
             down_weighted = mean(r$weights < 1), outside = sum(r$outside[3:4]) / n)
}
tab <- do.call(rbind, lapply(sizes, run))
rownames(tab) <- NULL

# ---- report -------------------------------------------------------------------

fmt <- tab
for (v in c("median_ms", "min_ms")) fmt[[v]] <- sprintf("%.2f", fmt[[v]])
fmt$ratio_to_minimal <- sprintf("%.2f", fmt$ratio_to_minimal)
fmt$ns_per_obs <- sprintf("%.0f", fmt$ns_per_obs)
fmt$mem_alloc_mb <- sprintf("%.1f", fmt$mem_alloc_mb)
fmt$down_weighted <- sprintf("%.3f", fmt$down_weighted)
fmt$outside <- sprintf("%.4f", fmt$outside)
print(fmt, row.names = FALSE)

lines <- c(
  "# One pass of the robust negative binomial regression",
  "",
  machine_line(),
  "",
  paste0("p = 5, alpha = 0.5, 5% of counts x 10; grid 6 x 20 (log-spaced means ",
         "0.2..200), built in ", sprintf("%.1f", grid_seconds), " s. `minimal`: linear ",
         "predictor, exp, lookup of the seven terms, log (bench/native/minimal-pass.cpp). ",
         "`pass`: the bare .Call (sum and Jacobian); `pass_psi`: with the n x 6 psi rows; ",
         "`robust_nb_pass`: with the argument checks in R. Medians of ",
         "bench::mark; `ratio_to_minimal` = median / median of `minimal` at the same n."),
  "",
  paste0("| ", paste(names(fmt), collapse = " | "), " |"),
  paste0("|", paste(rep("---", ncol(fmt)), collapse = "|"), "|"),
  apply(fmt, 1, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
target <- if (quick) tempfile("results-fit-pass", fileext = ".md") else
  file.path(bench_dir, "results-fit-pass.md")
writeLines(lines, target)
cat("written to", target, "\n")
