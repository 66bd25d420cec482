# Benchmark of the support of a node of the correction-grid builder
# (standalone: `R_LIBS=lib Rscript bench/bench-support.R`, package installed
# in lib; writes bench/results-support.md, or a temporary file with
# VESTRANO_BENCH_QUICK=1).
#
# For one node at a time (the native solver's .Call entry, target efficiency
# 0.95) at means 1e3..1e6 and dispersions 0, 0.01 and 1 (and at dispersion 20,
# means 1e4 and 1e5, whose supports are far longer): the time of the node
# and the error of its defining equations, recomputed here on the whole
# support (every count between the 1e-12 and 1 - 1e-12 quantiles, the
# probabilities from dpois/dnbinom, the dispersion score from cumulative sums
# of j/(1 + alpha j), or its limit ((y - mu)^2 - y)/2 at alpha = 0), in
# standardized units: |A sum p W (s - a)| and max |A M A' - I|.
#
# Two settings of the same build: the supports binned to 2000 points (the
# default before it was raised) and the default (exact up to max_support =
# 1e6 counts, binned beyond). VESTRANO_BEFORE_LIB, when set, names a library
# holding an earlier install of the package, measured as a third setting in
# its own R process.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
    normalizePath("bench")
})
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
out_file <- if (quick) tempfile("results-support", fileext = ".md") else
  file.path(bench_dir, "results-support.md")

# Everything a setting runs, as a function of its own (it is also sent to the
# R process of an earlier install).
measure_nodes <- function(nodes, max_support, reps) {
  entry <- get("C_obre_column", envir = asNamespace("vestrano"))
  # The defining equations of the terms on the whole support, in chunks of
  # counts, the running sum of the dispersion score carried across them.
  residual <- function(mu, alpha, c, A, a, eps = 1e-12) {
    q <- if (alpha == 0) stats::qpois(c(eps, 1 - eps), mu) else
      stats::qnbinom(c(eps, 1 - eps), size = 1 / alpha, mu = mu)
    u <- 1 + alpha * mu
    G <- if (alpha == 0) 0 else log1p(alpha * mu) / alpha^2 - mu / (alpha * u)
    from <- if (alpha == 0) q[1L] else 0  # the running sum starts at count 0
    S <- 0
    tot <- 0
    cen <- c(0, 0)
    sec <- c(0, 0, 0)
    chunk <- 2^20
    while (from <= q[2L]) {
      y <- seq.int(from, min(from + chunk - 1, q[2L]))
      if (alpha == 0) {
        s1 <- (y - mu) / mu
        s2 <- ((y - mu)^2 - y) / 2
        p <- stats::dpois(y, mu)
      } else {
        cs <- cumsum(y / (alpha * y + 1))
        Sy <- S + c(0, cs[-length(cs)])  # sum over 0..y - 1
        S <- S + cs[length(cs)]
        s1 <- (y - mu) / (mu * u)
        s2 <- Sy + G - y * mu / u
        p <- stats::dnbinom(y, size = 1 / alpha, mu = mu)
      }
      keep <- y >= q[1L]
      p <- p[keep]
      d1 <- s1[keep] - a[1L]
      d2 <- s2[keep] - a[2L]
      z1 <- A[1L, 1L] * d1 + A[1L, 2L] * d2
      z2 <- A[2L, 2L] * d2
      w <- pmin(1, c / sqrt(z1 * z1 + z2 * z2))
      pw <- p * w
      tot <- tot + sum(p)
      cen <- cen + c(sum(pw * z1), sum(pw * z2))
      sec <- sec + c(sum(pw * w * z1 * z1), sum(pw * w * z1 * z2), sum(pw * w * z2 * z2))
      from <- from + chunk
    }
    cen <- cen / tot
    sec <- sec / tot
    c(centre = sqrt(sum(cen^2)), second = max(abs(sec - c(1, 0, 1))),
      counts = q[2L] - q[1L] + 1)
  }
  rows <- lapply(seq_len(nrow(nodes)), function(k) {
    mu <- nodes$mu[k]
    alpha <- nodes$alpha[k]
    control <- c(0.95, 1e-12, max_support, 1e-10, 1000, 1e-6)
    # The weight code (0, Huber) is the seventh value of an install that
    # knows the biweight; an earlier one takes six.
    seven <- tryCatch(is.list(.Call(entry, 1, 1, NA_real_, c(control, 0))),
                      error = function(e) FALSE)
    if (seven) control <- c(control, 0)
    # Each repeat runs the node at least 0.2 s over (the clock ticks in
    # milliseconds).
    times <- numeric(reps)
    for (r in seq_len(reps)) {
      runs <- 0L
      t0 <- proc.time()[["elapsed"]]
      repeat {
        out <- .Call(entry, mu, alpha, NA_real_, control)
        runs <- runs + 1L
        if (proc.time()[["elapsed"]] - t0 >= 0.2) break
      }
      times[r] <- (proc.time()[["elapsed"]] - t0) / runs
    }
    ok <- out$status %in% c(0L, 1L, 5L)
    res <- if (ok) {
      residual(mu, alpha, out$c, matrix(c(out$tm11, 0, out$tm12, out$tm22), 2L, 2L),
               c(out$tv1, out$tv2))
    } else {
      c(centre = NA, second = NA, counts = NA)
    }
    data.frame(mu = mu, alpha = alpha, status = out$status, c = out$c,
               points = out$support, counts = res[["counts"]], ms = 1e3 * stats::median(times),
               centre = res[["centre"]], second = res[["second"]])
  })
  do.call(rbind, rows)
}

nodes <- expand.grid(mu = if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5, 1e6),
                     alpha = c(0, 0.01, 1))
# Far beyond the exact range: 4.3e6 and 4.3e7 counts between the quantiles.
if (!quick) nodes <- rbind(nodes, data.frame(mu = c(1e4, 1e5), alpha = 20))
reps <- if (quick) 1L else 3L

suppressPackageStartupMessages(library(vestrano))
settings <- list(
  list(label = "binned, max_support = 2000", result = measure_nodes(nodes, 2000, reps)),
  list(label = "default (exact to 1e6 counts)",
       result = measure_nodes(nodes, formals(build_correction_grid)$max_support, reps)))

before_lib <- Sys.getenv("VESTRANO_BEFORE_LIB")
if (nzchar(before_lib)) {
  # The earlier install in an R process of its own, at its own default.
  io <- tempfile(fileext = ".rds")
  saveRDS(list(f = measure_nodes, nodes = nodes, reps = reps), io)
  code <- sprintf(paste0("suppressPackageStartupMessages(library(vestrano)); x <- readRDS('%s'); ",
                         "saveRDS(x$f(x$nodes, formals(build_correction_grid)$max_support, ",
                         "x$reps), '%s')"), io, io)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    env = paste0("R_LIBS=", before_lib))
  if (status == 0) {
    settings <- c(list(list(label = "earlier install (binned at 2000, support from 0)",
                            result = readRDS(io))), settings)
  }
}

fmt <- function(x, digits = 2) ifelse(is.na(x), "-", formatC(x, format = "e", digits = digits))
status_names <- c("solved", "at floor", "no solution", "singular", "no support", "target jump")
lines <- c("# vestrano: the support of a node of the correction-grid builder", "",
           "Written by `bench/bench-support.R`. One node a call (the native solver's entry,",
           "target efficiency 0.95), one core; time in milliseconds (median of the repeats).",
           "Errors of the defining equations recomputed in R on every count between the",
           "1e-12 and 1 - 1e-12 quantiles, in standardized units: centre |A sum p W (s - a)|,",
           "second max |A M A' - I|. Points: the support points the solver summed over.", "",
           sprintf("CPU: %s; %s; %s.",
                   trimws(sub("^model name\\s*:", "",
                              grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                   R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")), "")
for (s in settings) {
  r <- s$result
  lines <- c(lines, sprintf("## %s", s$label), "",
             "| alpha | mu | counts | points | status | c | ms | centre | second |",
             "|---|---|---|---|---|---|---|---|---|",
             sprintf("| %g | %g | %s | %d | %s | %s | %.2f | %s | %s |", r$alpha, r$mu,
                     sprintf("%.0f", r$counts), r$points,
                     status_names[r$status + 1L], ifelse(is.na(r$c), "-", sprintf("%.6f", r$c)),
                     r$ms, fmt(r$centre), fmt(r$second)), "")
}
writeLines(lines, out_file)
cat(lines, sep = "\n")
cat("written to", out_file, "\n")
