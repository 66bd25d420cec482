# rgfleqml: the maximum-likelihood dispersion at known means, against
# MASS::theta.ml on the same counts and means (its defaults; it estimates
# theta = 1/alpha by Newton steps with digamma and trigamma). The plain build
# runs where its evaluations (about 25 a solve) stay within the budget.
theta_ml <- function(d) {
  th <- suppressWarnings(MASS::theta.ml(d$y, d$muobs))
  c(alpha = 1 / as.numeric(th))
}

results$rgfleqml <- bench_routine("rgfleqml", function(d, g) {
  calls <- list(fortran = function() call_rgfleqml$fortran(d),
                direct = function() call_rgfleqml$direct(d),
                theta_ml = function() theta_ml(d))
  if (25 * plain_terms(d$y) <= plain_budget) calls$plain <- function() call_rgfleqml$plain(d)
  calls
}, exact = c("fortran", "direct", "plain"), agree = function(v) {
  c(theta_ml = abs(v$theta_ml[["alpha"]] - v$fortran[["alpha"]]) / v$fortran[["alpha"]])
})

# How the scan step sets the work of a solve: regula falsi converges linearly
# in a wide bracket, so a finer scan costs more scan evaluations but fewer
# updates. Evaluations = scan points up to the bracket + updates + 1.
scan_rows <- list()
for (scale in mean_scales) {
  d <- dataset(max(sizes), scale)
  for (ns in c(21L, 41L, 61L)) {
    call <- function() {
      .Fortran("rgfleqml", 0, solver$afirst, solver$alast, ns, ml_tol(d$n), solver$maxit, d$y,
               d$mu, d$idx, d$n, d$nmu, alpha = double(1), iter = integer(1),
               PACKAGE = "vestrano")[c("alpha", "iter")]
    }
    r <- call()
    step <- (solver$alast - solver$afirst) / (ns - 1)
    points <- ceiling((r$alpha - solver$afirst) / step) + 1
    t <- time_calls(list(fortran = call), list(fortran = 0))
    scan_rows[[length(scan_rows) + 1]] <- data.frame(
      mean = scale, n = d$n, nscan = ns, updates = r$iter, evaluations = points + r$iter + 1,
      time = t$median, stringsAsFactors = FALSE)
  }
}
results$scan <- do.call(rbind, scan_rows)
