# Speed of nb_robust() against MASS::glm.nb on the same data in one run:
# p = 5 (intercept and four normal covariates), negative binomial counts with
# alpha = 0.5, n = 1e5 and 1e6, the shipped grid, the robust start included.
# The two fits alternate round after round, so that a change in the load of
# the machine hits both. Run from the package root with the package
# installed:
#   R_LIBS=$PWD/lib Rscript bench/bench-fit.R
# Prints the tables and writes bench/results-fit.md.

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
})

out_file <- Sys.getenv("VESTRANO_BENCH_FIT_OUT", "bench/results-fit.md")
rounds <- c(`1e+05` = 5L, `1e+06` = 3L)

make_data <- function(n) {
  set.seed(7)
  x <- matrix(stats::rnorm(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
  mu <- exp(1 + drop(x %*% c(0.3, -0.2, 0.1, 0.25)))
  data.frame(y = stats::rnbinom(n, mu = mu, size = 2), x)
}

elapsed <- function(expr) {
  gc(FALSE)
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}

machine <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  cpu <- if (length(cpu)) trimws(sub("^model name\\s*:", "", cpu[1])) else "unknown CPU"
  load <- tryCatch(readLines("/proc/loadavg", warn = FALSE)[1], error = function(e) NA)
  sprintf("%s, %d cores; %s; load average %s; %s UTC", cpu, parallel::detectCores(),
          R.version.string, load, format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"))
}

rows <- list()
parts <- list()
for (nn in names(rounds)) {
  n <- as.numeric(nn)
  d <- make_data(n)
  t_ml <- t_rob <- numeric(rounds[[nn]])
  for (r in seq_len(rounds[[nn]])) {
    t_ml[r] <- elapsed(ml <- MASS::glm.nb(y ~ ., data = d))
    t_rob[r] <- elapsed(rob <- nb_robust(y ~ ., data = d))
  }
  stopifnot(rob$converged)
  # Where the robust fit's time goes: the start on the subsample, one pass
  # of the native engine over all observations (with the per-observation
  # terms), and the number of passes of the Newton iteration.
  x <- model.matrix(y ~ ., d)
  g <- vestrano:::default_correction_grid()
  t_start <- elapsed(vestrano:::robust_start(x, d$y, rep(0, n), rep(1, n), NULL,
                                             nb_robust_control(), NULL))
  t_pass <- elapsed(vestrano:::robust_nb_pass(x, d$y, rep(0, n), rep(1, n),
                                              unname(coef(rob)), rob$alpha, g, psi = TRUE))
  rows[[nn]] <- data.frame(n = format(n, scientific = TRUE),
                           `glm.nb median (s)` = sprintf("%.2f", stats::median(t_ml)),
                           `nb_robust median (s)` = sprintf("%.2f", stats::median(t_rob)),
                           `ratio glm.nb / nb_robust (median)` =
                             sprintf("%.1f", stats::median(t_ml) / stats::median(t_rob)),
                           `ratio (fastest rounds)` = sprintf("%.1f", min(t_ml) / min(t_rob)),
                           rounds = rounds[[nn]], check.names = FALSE)
  parts[[nn]] <- data.frame(n = format(n, scientific = TRUE),
                            `start (s)` = sprintf("%.3f", t_start),
                            `one pass with psi (s)` = sprintf("%.3f", t_pass),
                            `Newton iterations` = rob$iter,
                            `largest coefficient difference from glm.nb (its SEs)` =
                              sprintf("%.3f", max(abs(coef(rob) - coef(ml)) /
                                                    sqrt(diag(vcov(ml))))),
                            check.names = FALSE)
  rm(d, x)
}

md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
speed <- do.call(rbind, rows)
breakdown <- do.call(rbind, parts)
lines <- c("# nb_robust() against MASS::glm.nb: time of a whole fit", "",
           paste("p = 5, alpha = 0.5, shipped grid, start included; the fits alternate",
                 "round after round on the same data."), "", machine(), "",
           md_table(speed), "", "Where the robust fit's time goes (one run each):", "",
           md_table(breakdown), "")
writeLines(lines)
writeLines(lines, out_file)
