# eq1eq2: the joint equations with their seven per-observation outputs. The
# plain build sums each count three times (one score pair per mean node).
trivial_eq1eq2 <- function(d, g) {
  eq1eq2_outputs(do.call(.Fortran, c("eq1eq2", unname(eq1eq2_args(d, g, true_alpha, n = 0L,
                                                                  nmu = 0L)),
                                     PACKAGE = "vestrano")))
}

results$eq1eq2 <- bench_routine("eq1eq2", function(d, g) {
  calls <- list(fortran = function() call_eq1eq2$fortran(d, g),
                direct = function() call_eq1eq2$direct(d, g),
                trivial = function() trivial_eq1eq2(d, g))
  if (3 * plain_terms(d$y) <= plain_budget) calls$plain <- function() call_eq1eq2$plain(d, g)
  calls
}, exact = c("fortran", "direct", "plain"))
