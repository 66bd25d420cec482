# Monte Carlo study of nb_robust() against MASS::glm.nb: efficiency and
# coverage on clean data, bias under contaminated counts and under bad
# leverage points (with Mallows x-weights from the MCD). Seeded; run from the
# package root with the package installed:
#   R_LIBS=$PWD/lib Rscript bench/mc-nb-robust.R
# Prints the tables and writes bench/results-mc.md. VESTRANO_MC_REPS sets the
# number of replications (default 1000; at least 200 for the goals).

suppressPackageStartupMessages({
  library(vestrano)
  library(MASS)
  library(parallel)
})

reps <- as.integer(Sys.getenv("VESTRANO_MC_REPS", "1000"))
# The efficiency is a ratio of two close variances: the clean cells get three
# times the replications, which brings its Monte Carlo error to about 0.015.
clean_reps <- 3L * reps
n <- 2000L
beta <- c(`(Intercept)` = 1, x1 = 0.5, x2 = -0.3, x3 = 0.4)
alphas <- c(0.5, 2)
cores <- max(1L, min(15L, parallel::detectCores()))
out_file <- Sys.getenv("VESTRANO_MC_OUT", "bench/results-mc.md")
started <- Sys.time()

design <- function(n) {
  data.frame(x1 = stats::rnorm(n), x2 = stats::rnorm(n), x3 = stats::rbinom(n, 1, 0.5))
}
mean_of <- function(d) exp(drop(cbind(1, d$x1, d$x2, d$x3) %*% beta))

# One replication of a scenario: the data, then both fits. Contamination:
# 5% of the counts multiplied by 10; leverage: 5% of the observations get
# x1 = 6 + 0.5 |N(0,1)| while their counts stay those of the original x
# (bad leverage points, pulling the slope of x1 towards 0).
one_rep <- function(seed, alpha, scenario, grid = NULL) {
  set.seed(seed)
  d <- design(n)
  d$y <- stats::rnbinom(n, mu = mean_of(d), size = 1 / alpha)
  ctl <- nb_robust_control()
  if (scenario == "counts x10, efficiency 0.90") ctl <- nb_robust_control(efficiency = 0.9)
  if (startsWith(scenario, "counts x10")) {
    hit <- sample.int(n, n %/% 20L)
    d$y[hit] <- d$y[hit] * 10
  } else if (scenario == "x-outliers") {
    hit <- sample.int(n, n %/% 20L)
    d$x1[hit] <- 6 + abs(stats::rnorm(length(hit))) * 0.5
    ctl <- nb_robust_control(xweights = "mcd")
  }
  rob <- withCallingHandlers(
    nb_robust(y ~ x1 + x2 + x3, data = d, control = ctl, grid = grid, model = FALSE),
    warning = function(w) invokeRestart("muffleWarning"))
  ml <- tryCatch(suppressWarnings(MASS::glm.nb(y ~ x1 + x2 + x3, data = d)),
                 error = function(e) NULL)
  ml_coef <- if (is.null(ml)) rep(NA_real_, 5) else c(coef(ml), 1 / ml$theta)
  ml_se <- if (is.null(ml)) rep(NA_real_, 5) else
    c(sqrt(diag(vcov(ml))), ml$SE.theta / ml$theta^2)
  c(rob = unname(c(coef(rob), rob$alpha)), rob_se = unname(sqrt(diag(vcov(rob, alpha = TRUE)))),
    ml = unname(ml_coef), ml_se = unname(ml_se), converged = rob$converged, iter = rob$iter,
    ml_ok = !is.null(ml))
}

run_scenario <- function(alpha, scenario, seed0, grid = NULL, nreps = reps) {
  res <- parallel::mclapply(seq_len(nreps), function(r) one_rep(seed0 + r, alpha, scenario, grid),
                            mc.cores = cores, mc.preschedule = TRUE)
  do.call(rbind, res)
}

# The asymptotic covariance at the model, per observation, for the design
# distribution (a large sample of design points), with every expectation
# over the negative binomial counts: the robust J^-1 B J^-T (J the expected
# Jacobian of the equations on the grid's interpolated terms, B the expected
# outer product) against the inverse Fisher information.
theory <- function(alpha, npts = 4000L) {
  set.seed(99)
  d <- design(npts)
  x <- cbind(1, d$x1, d$x2, d$x3)
  mu <- mean_of(d)
  top <- stats::qnbinom(1 - 1e-12, size = 1 / alpha, mu = mu)
  rows <- rep.int(seq_len(npts), top + 1)
  y <- unlist(lapply(top, function(t) seq.int(0, t)))
  p <- stats::dnbinom(y, size = 1 / alpha, mu = mu[rows])
  grid <- vestrano:::default_correction_grid()
  pass <- vestrano:::robust_nb_pass(x[rows, ], y, rep(0, length(y)), p, unname(beta), alpha,
                                    grid, psi = TRUE)
  # psi rows carry the weight p: B = sum p psi psi' = sum (p psi)(p psi)' / p.
  b <- crossprod(pass$psi / sqrt(p))
  ji <- solve(pass$jacobian)
  v_rob <- ji %*% b %*% t(ji)
  m <- mu[rows]
  u <- 1 + alpha * m
  s1 <- y / m - (alpha * y + 1) / u
  s2 <- (-(digamma(y + 1 / alpha) - digamma(1 / alpha)) + log(u)) / alpha^2 + y / alpha -
    (y + 1 / alpha) * m / u
  l <- cbind(x[rows, ] * (s1 * m), s2)
  v_ml <- solve(crossprod(l * sqrt(p)))
  # The interpolated terms leave the equations with a small mean at the
  # model; the estimator then tends to theta + delta, delta = -J^-1 E[psi],
  # reported in standard errors at n observations.
  delta <- -drop(ji %*% pass$sum)
  list(eff = stats::setNames(diag(v_ml) / diag(v_rob), c(names(beta), "alpha")),
       drift = stats::setNames(delta / sqrt(diag(v_rob) * npts / n), c(names(beta), "alpha")))
}

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "f")
md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  sep <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, sep, body)
}

pars <- c(names(beta), "alpha")
truth_of <- function(alpha) c(beta, alpha = alpha)
cols <- function(res, prefix) res[, paste0(prefix, seq_len(5)), drop = FALSE]

lines <- c("# Monte Carlo study of nb_robust() against MASS::glm.nb", "",
           sprintf(paste("n = %d, log mu = 1 + 0.5 x1 - 0.3 x2 + 0.4 x3 (x1, x2 standard normal,",
                         "x3 Bernoulli(0.5)); %d replications per clean cell, %d per contaminated",
                         "cell, %d cores; shipped grid, efficiency 0.95 unless said."),
                   n, clean_reps, reps, cores), "")
tables <- list()
seed <- 1000L
for (alpha in alphas) {
  truth <- truth_of(alpha)
  theo <- theory(alpha)
  th <- theo$eff
  clean <- run_scenario(alpha, "clean", seed, nreps = clean_reps)
  seed <- seed + 100000L
  rob <- cols(clean, "rob")
  ml <- cols(clean, "ml")
  rob_se <- cols(clean, "rob_se")
  ml_se <- cols(clean, "ml_se")
  ok <- clean[, "ml_ok"] == 1
  eff <- apply(ml[ok, ], 2, stats::var) / apply(rob[ok, ], 2, stats::var)
  cover <- colMeans(abs(rob - rep(truth, each = nrow(rob))) <= stats::qnorm(0.975) * rob_se)
  diff_se <- colMeans((rob[ok, ] - ml[ok, ]) / ml_se[ok, ])
  t1 <- data.frame(parameter = pars, theory = fmt(th), efficiency = fmt(eff),
                   `eff - theory` = fmt(eff - th), coverage = fmt(cover),
                   `mean (robust - ML) / SE` = fmt(diff_se),
                   `grid drift / SE` = fmt(theo$drift), check.names = FALSE)
  conv <- sum(clean[, "converged"])
  lines <- c(lines, sprintf("## Clean data, alpha = %g", alpha), "",
             sprintf(paste("Robust fits converged: %d of %d (iterations: median %g, max %g);",
                           "glm.nb fits: %d."), conv, clean_reps, stats::median(clean[, "iter"]),
                     max(clean[, "iter"]), sum(ok)),
             "", md_table(t1), "",
             paste("theory: asymptotic efficiency relative to maximum likelihood at the model for",
                   "the grid's interpolated terms; grid drift: the limit of the estimator minus",
                   "the true value, from the mean the interpolated equations keep at the model,",
                   "in standard errors at n."), "")
  tables[[sprintf("clean %g", alpha)]] <- t1

  # The trade-off: at efficiency 0.90 the bound is lower. The grid of that
  # efficiency, over the dispersions and means of the cell, is built once.
  g90 <- build_correction_grid(alpha_nodes = exp(seq(log(alpha / 2), log(alpha * 3),
                                                     length.out = 7)),
                               mu_nodes = exp(seq(log(0.1), log(200), length.out = 16)),
                               efficiency = 0.9, cores = cores, progress = FALSE)
  for (scenario in c("counts x10", "counts x10, efficiency 0.90", "x-outliers")) {
    res <- run_scenario(alpha, scenario, seed,
                        if (scenario == "counts x10, efficiency 0.90") g90 else NULL)
    seed <- seed + 100000L
    rob <- cols(res, "rob")
    ml <- cols(res, "ml")
    ok <- res[, "ml_ok"] == 1
    b_rob <- colMeans(rob) - truth
    b_ml <- colMeans(ml[ok, , drop = FALSE]) - truth
    mcse <- apply(rob, 2, stats::sd) / sqrt(nrow(rob))
    t2 <- data.frame(parameter = pars, `bias robust` = fmt(b_rob, 4),
                     `(MC s.e.)` = fmt(mcse, 4), `bias glm.nb` = fmt(b_ml, 4),
                     `absolute bias ratio robust / glm.nb` = fmt(abs(b_rob) / abs(b_ml)),
                     check.names = FALSE)
    title <- switch(scenario,
                    "counts x10" = "5% of counts multiplied by 10",
                    "counts x10, efficiency 0.90" =
                      "5% of counts multiplied by 10, efficiency 0.90 (a grid built for the cell)",
                    "x-outliers" = "5% bad leverage points (x1 moved to about 6)")
    lines <- c(lines, sprintf("## %s, alpha = %g%s", title,
      alpha, if (scenario == "x-outliers") ", xweights = \"mcd\"" else ""), "",
      sprintf(paste("Robust fits converged: %d of %d (iterations: median %g, max %g);",
                    "glm.nb fits: %d."), sum(res[, "converged"]), reps,
              stats::median(res[, "iter"]), max(res[, "iter"]), sum(ok)), "", md_table(t2), "")
    tables[[sprintf("%s %g", scenario, alpha)]] <- t2
  }
}
lines <- c(lines, sprintf("Run of %s: %.0f s on %s, R %s.",
                          format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                          as.numeric(difftime(Sys.time(), started, units = "secs")),
                          Sys.info()[["nodename"]], getRversion()))
writeLines(lines)
writeLines(lines, out_file)
