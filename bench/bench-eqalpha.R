# eqalpha: one evaluation of the robust dispersion function with table lookup,
# against the plain build, the minimal loop (row terms and sums prepared
# outside the timing), the vectorised pure-R function, and the trivial
# .Fortran call (n = nmu = 0, same arguments: the copies alone).
trivial_eqalpha <- function(d, g) {
  do.call(.Fortran, c("eqalpha", unname(eqalpha_args(d, g, true_alpha, n = 0L, nmu = 0L)),
                      PACKAGE = "vestrano"))[[23]]
}

results$eqalpha <- bench_routine("eqalpha", function(d, g) {
  mi <- minimal_inputs(d, g)
  calls <- list(fortran = function() call_eqalpha$fortran(d, g),
                direct = function() call_eqalpha$direct(d, g),
                minimal = function() call_minimal(d, mi),
                pure_r = function() r_robust_f(true_alpha, d$y, d$mu, d$idx, d$w, g),
                trivial = function() trivial_eqalpha(d, g))
  if (plain_terms(d$y) <= plain_budget) calls$plain <- function() call_eqalpha$plain(d, g)
  calls
}, exact = c("fortran", "direct", "plain", "minimal"), agree = function(v) {
  c(pure_r = abs(v$pure_r - v$fortran) / abs(v$fortran))
})
