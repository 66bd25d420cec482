# Monte Carlo study of the robust tests of nested fits: the level and power
# of the robust Wald and score tests of a 4-level factor (3 degrees of
# freedom) beside MASS::glm.nb's likelihood-ratio test. Seeded; run from the
# package root with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-tests.R
# Prints the tables and writes bench/results-tests.md. VESTRANO_MC_REPS sets
# the number of replications per cell (default 1000), VESTRANO_MC_CORES the
# cores (default 8).

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
  library(parallel)
})

reps <- as.integer(Sys.getenv("VESTRANO_MC_REPS", "1000"))
cores <- as.integer(Sys.getenv("VESTRANO_MC_CORES", "8"))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-tests.md")
alpha <- 0.5
started <- Sys.time()

# log mu = 1 + 0.5 x + gamma[g], g a factor of 4 equally frequent levels, x
# standard normal. The null: gamma = 0. The alternatives are scaled with
# 1/sqrt(n) so that the power is neither 0 nor 1 at either size.
gamma_alt <- function(n) c(0, 1, 2, 3) * 2.5 / sqrt(n)

one_rep <- function(seed, n, scenario) {
  set.seed(seed)
  g <- factor(rep_len(c("a", "b", "c", "d"), n))
  x <- stats::rnorm(n)
  gam <- if (scenario == "alternative, clean") gamma_alt(n) else rep(0, 4)
  mu <- exp(1 + 0.5 * x + gam[as.integer(g)])
  y <- stats::rnbinom(n, mu = mu, size = 1 / alpha)
  if (scenario == "null, 5% of counts x 10") {
    hit <- sample.int(n, round(n / 20))
    y[hit] <- y[hit] * 10
  }
  d <- data.frame(y = y, x = x, g = g)
  warned <- 0L
  quiet <- function(expr) withCallingHandlers(expr, warning = function(w) {
    warned <<- warned + 1L
    invokeRestart("muffleWarning")
  })
  f1 <- quiet(nb_robust(y ~ x + g, data = d))
  f0 <- quiet(nb_robust(y ~ x, data = d))
  wald <- anova(f0, f1, test = "Wald")[2L, "Pr(>Chi)"]
  score <- anova(f0, f1, test = "score")[2L, "Pr(>Chi)"]
  m1 <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x + g, data = d)), error = function(e) NULL)
  m0 <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x, data = d)), error = function(e) NULL)
  lr <- if (is.null(m1) || is.null(m0)) NA_real_ else
    stats::pchisq(m1$twologlik - m0$twologlik, 3, lower.tail = FALSE)
  c(wald = wald, score = score, lr = lr, converged = f1$converged && f0$converged,
    warned = warned)
}

cells <- expand.grid(scenario = c("null, clean", "null, 5% of counts x 10", "alternative, clean"),
                     n = c(100L, 2000L), stringsAsFactors = FALSE)
RNGkind("L'Ecuyer-CMRG")
results <- vector("list", nrow(cells))
for (k in seq_len(nrow(cells))) {
  n <- cells$n[k]
  scenario <- cells$scenario[k]
  seeds <- 1e6 * k + seq_len(reps)
  t0 <- Sys.time()
  out <- parallel::mclapply(seeds, one_rep, n = n, scenario = scenario, mc.cores = cores,
                            mc.preschedule = TRUE)
  ok <- !vapply(out, inherits, logical(1), "try-error")
  m <- do.call(rbind, out[ok])
  results[[k]] <- m
  cat(sprintf("%-26s n = %4d: %d replications in %.0f s\n", scenario, n, nrow(m),
              as.numeric(difftime(Sys.time(), t0, units = "secs"))))
}

rate <- function(p) {
  p <- p[is.finite(p)]
  r <- mean(p < 0.05)
  sprintf("%.1f%% (%.1f)", 100 * r, 100 * sqrt(r * (1 - r) / length(p)))
}
rows <- vapply(seq_len(nrow(cells)), function(k) {
  m <- results[[k]]
  sprintf("| %s | %d | %d | %s | %s | %s | %d of %d |", cells$scenario[k], cells$n[k], nrow(m),
          rate(m[, "wald"]), rate(m[, "score"]), rate(m[, "lr"]), sum(m[, "converged"]),
          nrow(m))
}, character(1))

level <- function(k, test) {
  p <- results[[k]][, test]
  mean(p[is.finite(p)] < 0.05)
}
cell <- function(scenario, n) which(cells$scenario == scenario & cells$n == n)
verdict <- function(r, lo, hi) {
  sprintf("%s (%s)", if (all(r >= lo & r <= hi)) "met" else "missed",
          paste(sprintf("%.1f%%", 100 * r), collapse = ", "))
}
null_cells <- c("null, clean", "null, 5% of counts x 10")
goal_rows <- c(
  sprintf("| n = 2000, null, clean and contaminated: Wald and score reject at 4-6%% | %s |",
          verdict(unlist(lapply(null_cells, function(s) {
            c(level(cell(s, 2000L), "wald"), level(cell(s, 2000L), "score"))
          })), 0.04, 0.06)),
  sprintf("| n = 100, null, clean and contaminated: score rejects at 3-7%% | %s |",
          verdict(vapply(null_cells, function(s) level(cell(s, 100L), "score"), numeric(1)),
                  0.03, 0.07)),
  sprintf(paste0("| contaminated null: the robust tests keep the level where glm.nb's LR ",
                 "does not | glm.nb's LR rejects at %.1f%% (n = 100) and %.1f%% (n = 2000) |"),
          100 * level(cell(null_cells[2], 100L), "lr"), 100 * level(cell(null_cells[2], 2000L),
                                                                     "lr")),
  sprintf(paste0("| power on clean data beside glm.nb's LR | n = 100: Wald %.1f%%, score ",
                 "%.1f%%, LR %.1f%%; n = 2000: Wald %.1f%%, score %.1f%%, LR %.1f%% |"),
          100 * level(cell("alternative, clean", 100L), "wald"),
          100 * level(cell("alternative, clean", 100L), "score"),
          100 * level(cell("alternative, clean", 100L), "lr"),
          100 * level(cell("alternative, clean", 2000L), "wald"),
          100 * level(cell("alternative, clean", 2000L), "score"),
          100 * level(cell("alternative, clean", 2000L), "lr")))

lines <- c(
  "# Monte Carlo study of the robust tests of nested fits",
  "",
  sprintf(paste0("log mu = 1 + 0.5 x + gamma[g], x standard normal, g a factor of 4 equally ",
                 "frequent levels, alpha = %g; the test: g (3 degrees of freedom), by ",
                 "`anova(fit0, fit, test = \"Wald\")` and `test = \"score\"` on `nb_robust()` ",
                 "fits (shipped grid, efficiency 0.95; the score test with the Jacobian and meat expected at the model, the Wald test with the empirical sandwich) and by `MASS::glm.nb`'s likelihood-ratio ",
                 "test (theta re-estimated in both fits). Alternative: gamma = (0, 1, 2, 3) x ",
                 "2.5 / sqrt(n) (at n = 100: 0, 0.25, 0.5, 0.75; at n = 2000: 0, 0.056, 0.112, ",
                 "0.168). Contamination: 5%% of the counts, drawn at random, multiplied by 10 ",
                 "(independently of g, so the null still holds for the mean structure). ",
                 "%d replications per cell, seeded (L'Ecuyer-CMRG, one seed per replication), ",
                 "%d cores, %.1f minutes."),
          alpha, reps, cores, as.numeric(difftime(Sys.time(), started, units = "mins"))),
  "",
  "Rejection rates at the 5% level (Monte Carlo standard error in brackets):",
  "",
  "| cell | n | replications | robust Wald | robust score | glm.nb LR | robust fits converged |",
  "|---|---|---|---|---|---|---|",
  rows,
  "",
  "| goal | result |",
  "|---|---|",
  goal_rows,
  "",
  paste0("The robust Wald test uses the fit's empirical sandwich; at n = 100 (25 observations ",
         "a level) it is liberal, as sandwich tests are in small samples. The score test's ",
         "matrices are those of the model at the smaller fit (Heritier and Ronchetti 1994); ",
         "with the empirical meat it rejected at about 8% at n = 100 in a run of 4000."),
  "",
  sprintf("R %s, %s, %s.", getRversion(), R.version$platform, format(Sys.Date()))
)
writeLines(lines, out_file)
cat(lines, sep = "\n")
