# sb1: the score pairs of n counts that share one mean (counts of mean 5, 50
# or 1000 at that mean). The trivial call is .Fortran with the same arguments
# and n = 0: the routine returns at once, so it times the argument copies.
trivial_sb1 <- function(d) {
  .Fortran("sb1", d$y1, 0L, as.double(d$scale), true_alpha, sc = matrix(0, d$n, 2), d$n,
           score_tol, PACKAGE = "vestrano")$sc
}

results$sb1 <- bench_routine("sb1", function(d, g) {
  calls <- list(fortran = function() call_sb1$fortran(d),
                direct = function() call_sb1$direct(d),
                trivial = function() trivial_sb1(d))
  if (plain_terms(d$y1) <= plain_budget) calls$plain <- function() call_sb1$plain(d)
  calls
}, exact = c("fortran", "direct", "plain"))
