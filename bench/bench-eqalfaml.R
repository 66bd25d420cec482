# eqalfaml_: one evaluation of the maximum-likelihood dispersion sum. The
# routine is exported but not registered, so it is reached through the bridge
# only (no .Fortran form).
results$eqalfaml <- bench_routine("eqalfaml", function(d, g) {
  calls <- list(direct = function() call_eqalfaml$direct(d))
  if (plain_terms(d$y) <= plain_budget) calls$plain <- function() call_eqalfaml$plain(d)
  calls
}, exact = c("direct", "plain"))
