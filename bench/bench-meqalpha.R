# meqalpha: the robust dispersion function from supplied row terms (the
# library's own lookups of every row, prepared outside the timing).
trivial_meqalpha <- function(d, terms) {
  do.call(.Fortran, c("meqalpha", unname(meqalpha_args(d, terms, true_alpha, n = 0L, nmu = 0L)),
                      PACKAGE = "vestrano"))[[23]]
}

results$meqalpha <- bench_routine("meqalpha", function(d, g) {
  terms <- row_terms(d, g)
  calls <- list(fortran = function() call_meqalpha$fortran(d, terms),
                direct = function() call_meqalpha$direct(d, terms),
                trivial = function() trivial_meqalpha(d, terms))
  if (plain_terms(d$y) <= plain_budget) calls$plain <- function() call_meqalpha$plain(d, terms)
  calls
}, exact = c("fortran", "direct", "plain"))
