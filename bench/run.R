# vestrano benchmarks: the one entry point (`make bench`, or
# `R_LIBS=lib Rscript bench/run.R` with the package installed in lib).
#
# Builds the native helpers into a temporary directory, times every routine at
# n = 1e3..1e6 with counts of mean 5, 50 and 1000 against the plain per-count
# build and what R users would write instead, measures the native scratch and
# instruction counts, reruns the goal comparisons interleaved, and writes
# bench/results.md with the machine's description.
#
# VESTRANO_BENCH_QUICK=1: sizes 1e3 and 1e4 only, results to a temporary file.
# VESTRANO_BENCH_CALLGRIND=0: no callgrind counts.

t_start <- proc.time()
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})

source(file.path(bench_dir, "common.R"))
machine <- machine_description()
cat("vestrano", machine$vestrano, "on", machine$cpu, "|", machine$r, "| load", machine$load,
    "\n")

results <- list()
for (script in c("bench-sb1.R", "bench-eqalfaml.R", "bench-rgfleqml.R", "bench-eqalpha.R",
                 "bench-meqalpha.R", "bench-rgfleq3.R", "bench-eq1eq2.R", "bench-native.R", "bench-layouts.R",
                 "bench-goals.R")) {
  cat("==", script, "==\n")
  source(file.path(bench_dir, script))
}
source(file.path(bench_dir, "report.R"))
