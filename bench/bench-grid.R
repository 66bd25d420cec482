# Benchmark of the correction-grid builder (standalone:
# `R_LIBS=lib Rscript bench/bench-grid.R`, package installed in lib; writes
# bench/results-grid.md, or a temporary file with VESTRANO_BENCH_QUICK=1).
#
#   1. speed per node of the native solver against the R reference builder on
#      the same nodes (one core each, the two run alternately);
#   2. the build time of the shipped default grid (20 x 30 nodes);
#   3. convergence at every node of efficiency {0.5, 0.8, 0.9, 0.95, 0.99} x
#      12 means 0.005..1e5 x 8 dispersions 0.01..20 (log-spaced), with the
#      defining equations checked independently of the solver (the helper
#      formulas of the tests) and the efficiency against the target;
#   4. the node counts correction_grid_for() picks for means spread over 0.15..504
#      and what halving then moves.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
source(file.path(bench_dir, "common.R"))
root <- dirname(bench_dir)
source(file.path(root, "tests", "testthat", "helper-reference.R"))
source(file.path(root, "tests", "testthat", "helper-grid.R"))
machine <- machine_description()
out_file <- if (quick) tempfile("results-grid", fileext = ".md") else
  file.path(bench_dir, "results-grid.md")
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
quiet <- function(expr) suppressMessages(expr)
lines <- c("# vestrano: correction-grid builder", "",
           "Written by `bench/bench-grid.R`. One core; times in seconds (elapsed).", "",
           "## Machine", "", "| item | value |", "|---|---|",
           sprintf("| CPU | %s |", machine$cpu), sprintf("| R | %s |", machine$r),
           sprintf("| compiler | %s |", machine$compiler),
           sprintf("| load average at start | %s |", machine$load),
           sprintf("| date | %s |", machine$date), "")

# ---- 1. speed per node -------------------------------------------------------

cat("== speed per node ==\n")
speed_grids <- list(
  "8 x 32, alpha 0.05..4, mu 0.5..50 (equal)" =
    list(seq(0.05, 4, length.out = 8), seq(0.5, 50, length.out = 32)),
  "8 x 16, alpha 0.05..4, mu 0.5..500 (log)" =
    list(exp(seq(log(0.05), log(4), length.out = 8)), exp(seq(log(0.5), log(500), length.out = 16))),
  "6 x 12, alpha 0.2..2, mu 1..20 (equal)" =
    list(seq(0.2, 2, length.out = 6), seq(1, 20, length.out = 12)))
if (quick) speed_grids <- speed_grids[3L]
rounds <- if (quick) 1L else 3L
speed <- data.frame()
for (name in names(speed_grids)) {
  a <- speed_grids[[name]][[1L]]
  m <- speed_grids[[name]][[2L]]
  tn <- tr <- numeric(rounds)
  for (r in seq_len(rounds)) {
    tn[r] <- elapsed(quiet(build_correction_grid(a, m, progress = FALSE)))
    tr[r] <- elapsed(build_correction_grid(a, m, progress = FALSE, engine = "R"))
  }
  nodes <- length(a) * length(m)
  speed <- rbind(speed, data.frame(grid = name, nodes = nodes,
                                   native_ms_node = 1e3 * median(tn) / nodes,
                                   R_ms_node = 1e3 * median(tr) / nodes,
                                   ratio = median(tr) / median(tn)))
  print(tail(speed, 1L))
}
lines <- c(lines, "## Speed per node against the R reference builder", "",
           sprintf("Medians over %d alternating rounds; target >= 50x.", rounds), "",
           "| grid | nodes | native ms/node | R ms/node | R / native | met |", "|---|---|---|---|---|---|",
           sprintf("| %s | %d | %.3f | %.2f | %.1fx | %s |", speed$grid, speed$nodes,
                   speed$native_ms_node, speed$R_ms_node, speed$ratio,
                   ifelse(speed$ratio >= 50, "yes", "no")), "")

# ---- 2. the default grid -----------------------------------------------------

cat("== default grid ==\n")
default_alpha <- exp(seq(log(0.01), log(20), length.out = 20))
default_mu <- exp(seq(log(0.005), log(1e4), length.out = 30))
td <- vapply(seq_len(rounds), function(r) {
  elapsed(quiet(build_correction_grid(default_alpha, default_mu, progress = FALSE)))
}, 0)
shipped <- vestrano:::default_correction_grid()
lines <- c(lines, "## The shipped default grid", "",
           "| grid | nodes | build (median) | target | met | nodes at the floor |",
           "|---|---|---|---|---|---|",
           sprintf("| 20 dispersions 0.01..20 x 30 means 0.005..1e4 (log) | 600 | %.2f s | < 5 s | %s | %d |",
                   median(td), if (median(td) < 5) "yes" else "no", sum(shipped$at_floor)), "")
cat(sprintf("default grid: %.2f s\n", median(td)))

# ---- 3. convergence over the whole range ------------------------------------

cat("== convergence ==\n")
conv_alpha <- exp(seq(log(0.01), log(20), length.out = 8))
conv_mu <- 10^seq(log10(0.005), 5, length.out = 12)
if (quick) conv_mu <- conv_mu[c(1, 4, 8, 12)]
conv <- data.frame()
for (e in c(0.5, 0.8, 0.9, 0.95, 0.99)) {
  t <- elapsed(g <- quiet(build_correction_grid(conv_alpha, conv_mu, efficiency = e,
                                                progress = FALSE)))
  st <- attr(g, "build")$status
  err <- matrix(NA_real_, g$na, g$nm)
  eff <- matrix(NA_real_, g$na, g$nm)
  for (i in seq_len(g$na)) for (j in seq_len(g$nm)) {
    x <- grid_node(g, i, j)
    sums <- grid_sums(grid_model(g$mgrid[j], g$agrid[i]), x$c, x$A, x$a)
    err[i, j] <- max(abs(sums$centre), abs(sums$second - diag(2)))
    eff[i, j] <- sums$eff
  }
  solved <- !g$at_floor
  big <- outer(g$agrid, g$mgrid, function(a, m) m >= 1e5)
  conv <- rbind(conv, data.frame(
    efficiency = e, nodes = length(st), solved = sum(st == "solved"),
    at_floor = sum(st == "at_floor"), failed = sum(!st %in% c("solved", "at_floor")),
    max_eq = max(err), max_eq_but_largest = max(err[!big]),
    max_eff_miss = if (any(solved)) max(abs(eff[solved] - e)) else NA_real_,
    min_floor_excess = if (any(!solved)) min(eff[!solved] - e) else NA_real_,
    seconds = t))
  print(tail(conv, 1L))
}
lines <- c(lines, "## Convergence over the whole range", "",
           sprintf(paste0("Nodes: %d means 0.005..1e5 x 8 dispersions 0.01..20 (log-spaced) for each ",
                          "efficiency. Equations and efficiency evaluated by the tests' helper ",
                          "formulas (scores of nb_scores, sums in R), not by the solver. Targets: ",
                          "every node converges; equations to 1e-9; efficiency at the target to ",
                          "1e-6, or above it at a floor node."), length(conv_mu)), "",
           paste("| efficiency | nodes | solved | at floor | failed | max equation error |",
                 "same without the means 1e5 | max abs(eff - target), solved |",
                 "min eff - target, floor | seconds |"),
           "|---|---|---|---|---|---|---|---|---|---|",
           sprintf("| %.2f | %d | %d | %d | %d | %.1e | %.1e | %.1e | %.1e | %.1f |",
                   conv$efficiency, conv$nodes, conv$solved, conv$at_floor, conv$failed,
                   conv$max_eq, conv$max_eq_but_largest, conv$max_eff_miss,
                   conv$min_floor_excess, conv$seconds), "")

# ---- 4. grids from the data --------------------------------------------------

cat("== correction_grid_for ==\n")
old_cache <- Sys.getenv("R_USER_CACHE_DIR", unset = NA)
Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-bench-cache"))
set.seed(1)
mu_data <- exp(runif(5000, log(0.15), log(504)))
for_rows <- data.frame()
for (tol in c(0.05, 0.02)) {
  t1 <- elapsed(g <- quiet(correction_grid_for(mu_data, 0.5, tol = tol, progress = FALSE)))
  t2 <- elapsed(quiet(correction_grid_for(mu_data, 0.5, tol = tol, progress = FALSE)))
  res <- attr(g, "resolution")
  for_rows <- rbind(for_rows, data.frame(tol = tol, na = g$na, nm = g$nm,
                                         moved_alpha = res$moved[["alpha"]],
                                         moved_mu = res$moved[["mu"]], first = t1, cached = t2))
  print(tail(for_rows, 1L))
}
if (is.na(old_cache)) Sys.unsetenv("R_USER_CACHE_DIR") else Sys.setenv(R_USER_CACHE_DIR = old_cache)
lines <- c(lines, "## Grids from the data (means 0.15..504, dispersion 0.5, band x/÷ 2)", "",
           "| tol | dispersion nodes | mean nodes | moved by halving (dispersion / mean) | first call | cached call |",
           "|---|---|---|---|---|---|",
           sprintf("| %g | %d | %d | %.4f / %.4f | %.2f s | %.3f s |", for_rows$tol, for_rows$na,
                   for_rows$nm, for_rows$moved_alpha, for_rows$moved_mu, for_rows$first,
                   for_rows$cached), "")

writeLines(lines, out_file)
cat("written to", out_file, "\n")
