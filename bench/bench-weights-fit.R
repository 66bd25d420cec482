# The time of a whole nb_robust() fit with the redescending biweight against
# the default Huber-type weight on the same data, in one run: n = 1e5 and
# 1e6, three covariates, alpha 0.5, clean and with 5% of the counts x 10.
# The biweight fit includes the Huber-type fit it starts from. Run from the
# package root with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/bench-weights-fit.R
# Prints the table and writes bench/results-weights-fit.md.

suppressPackageStartupMessages(library(vestrano))

Sys.setenv(R_USER_CACHE_DIR = tempfile("vestrano-cache"))
out_file <- Sys.getenv("VESTRANO_BENCH_OUT", "bench/results-weights-fit.md")
threads <- as.integer(Sys.getenv("VESTRANO_THREADS", "4"))
rounds <- as.integer(Sys.getenv("VESTRANO_ROUNDS", "3"))

make_data <- function(n, contaminated) {
  set.seed(42)
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rbinom(n, 1, 0.5))
  d$y <- rnbinom(n, mu = exp(1 + 0.5 * d$x1 - 0.3 * d$x2 + 0.4 * d$x3), size = 2)
  if (contaminated) {
    hit <- seq_len(n / 20)
    d$y[hit] <- 10 * d$y[hit]
  }
  d
}

fit_time <- function(d, weight) {
  ctl <- nb_robust_control(weight = weight, threads = threads)
  t0 <- proc.time()[["elapsed"]]
  f <- suppressWarnings(nb_robust(y ~ x1 + x2 + x3, data = d, control = ctl))
  list(seconds = proc.time()[["elapsed"]] - t0, iter = f$iter, converged = f$converged,
       rejected = length(f$rejected))
}

rows <- list()
for (n in c(1e5, 1e6)) {
  for (contaminated in c(FALSE, TRUE)) {
    d <- make_data(n, contaminated)
    invisible(fit_time(d, "huber"))  # the first fit of a session pays for loading
    invisible(fit_time(d, "biweight"))
    th <- tb <- numeric(rounds)
    for (r in seq_len(rounds)) {
      # Interleaved, so that a slow moment of the machine falls on both.
      h <- fit_time(d, "huber")
      b <- fit_time(d, "biweight")
      th[r] <- h$seconds
      tb[r] <- b$seconds
    }
    rows[[length(rows) + 1L]] <- data.frame(
      n = format(n, scientific = TRUE), data = if (contaminated) "5% x 10" else "clean",
      huber_s = round(median(th), 2), biweight_s = round(median(tb), 2),
      ratio = round(median(tb) / median(th), 2), iter_huber = h$iter, iter_biweight = b$iter,
      converged = h$converged && b$converged, rejected = b$rejected)
  }
}
tab <- do.call(rbind, rows)
print(tab, row.names = FALSE)
source(file.path("bench", "markdown.R"))
fmt <- md_table(tab)
writeLines(c("# Whole fit: biweight against the Huber-type weight", "",
             sprintf(paste0("Median of %d interleaved rounds, %d threads, %s, R %s. The ",
                            "biweight's time includes the Huber-type fit it starts from; ",
                            "iter_biweight counts its own iterations."), rounds, threads,
                     format(Sys.Date()), getRversion()), "", fmt), out_file)
