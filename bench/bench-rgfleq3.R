# rgfleq3: the robust dispersion estimate, against the pure-R solve (uniroot on
# the vectorised robust function over the same range). The trivial call has
# n = nmu = 0 and rhs = 1: 21 empty evaluations and a silent failure.
trivial_rgfleq3 <- function(d, g) {
  a <- rgfleq3_args(d, g, n = 0L, nmu = 0L)
  a[[1]] <- 1
  unlist(do.call(.Fortran, c("rgfleq3", unname(a), PACKAGE = "vestrano"))[29:30])
}

results$rgfleq3 <- bench_routine("rgfleq3", function(d, g) {
  calls <- list(fortran = function() call_rgfleq3$fortran(d, g),
                direct = function() call_rgfleq3$direct(d, g),
                pure_r = function() r_robust_solve(d, g),
                trivial = function() trivial_rgfleq3(d, g))
  if (25 * plain_terms(d$y) <= plain_budget) calls$plain <- function() call_rgfleq3$plain(d, g)
  calls
}, exact = c("fortran", "direct", "plain"), agree = function(v) {
  c(pure_r = abs(v$pure_r[["alpha"]] - v$fortran[[1]]) / v$fortran[[1]])
})
