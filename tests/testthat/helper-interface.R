# Fixtures for the tests of the R interface: small correction grids, direct
# .Fortran calls of the routines by their registered names (the side that the
# wrappers are compared with), and a collector of the warnings a call raises.

iface_alpha_nodes <- seq(0.1, 2.1, length.out = 5)
iface_mu_nodes <- seq(0.5, 20.5, length.out = 6)

# Tables near the identity with bounds small enough that some weights fall
# below 1, so that every correction term matters.
iface_tables <- function(na = length(iface_alpha_nodes), nm = length(iface_mu_nodes),
                         seed = 11) {
  set.seed(seed)
  r <- function(lo, hi) matrix(runif(na * nm, lo, hi), na, nm)
  list(tc = r(0.5, 2), tm11 = r(0.8, 1.2), tm12 = r(-0.1, 0.1), tm21 = r(-0.1, 0.1),
       tm22 = r(0.8, 1.2), tv1 = r(-0.2, 0.2), tv2 = r(-0.2, 0.2))
}

iface_grid <- function() correction_grid(iface_alpha_nodes, iface_mu_nodes, iface_tables())

# Identity matrix, zero centring, a bound above every score norm: all weights 1.
iface_identity_grid <- function() {
  flat <- function(v) matrix(v, length(iface_alpha_nodes), length(iface_mu_nodes))
  correction_grid(iface_alpha_nodes, iface_mu_nodes,
                  list(tc = flat(1e8), tm11 = flat(1), tm12 = flat(0), tm21 = flat(0),
                       tm22 = flat(1), tv1 = flat(0), tv2 = flat(0)))
}

# Counts of a few rows of means, some observations sharing a row.
iface_data <- function(n = 60, seed = 5) {
  set.seed(seed)
  rows <- c(1.5, 4, 9, 15)
  idx <- sample(seq_along(rows), n, replace = TRUE)
  list(y = as.double(rnbinom(n, mu = rows[idx], size = 2)), mu = rows, idx = idx,
       w = runif(n, 0.5, 1.5))
}

iface_eqalpha <- function(alpha, y, mu, idx, g, w, iwarn = 0L) {
  t <- g$tables
  .Fortran("eqalpha", alpha = as.double(alpha), y = as.double(y), mu = as.double(mu),
           idx = as.integer(idx), n = length(y), nmu = length(mu), alo = g$alo, ahi = g$ahi,
           mlo = g$mlo, mhi = g$mhi, agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm,
           tc = t$tc, tm11 = t$tm11, tm12 = t$tm12, tm21 = t$tm21, tm22 = t$tm22,
           tv1 = t$tv1, tv2 = t$tv2, w = rep_len(as.double(w), length(y)), f = 0,
           iwarn = as.integer(iwarn),
           stat = 0L, PACKAGE = "vestrano")
}

iface_meqalpha <- function(alpha, y, mu, idx, rc, rm11, rm12, rm21, rm22, rv1, rv2, w) {
  .Fortran("meqalpha", as.double(alpha), as.double(y), as.double(mu), as.integer(idx),
           length(y), length(mu), 0, 0, 0, 0, 0, 0L, 0, 0L, as.double(rc), as.double(rm11),
           as.double(rm12), as.double(rm21), as.double(rm22), as.double(rv1),
           as.double(rv2), rep_len(as.double(w), length(y)), f = 0, NAOK = TRUE,
           PACKAGE = "vestrano")$f
}

iface_rgfleqml <- function(y, mu, idx, rhs = 0, lower = 0.001, upper = 10, nscan = 100L,
                           tol = 1e-8, maxit = 100L) {
  .Fortran("rgfleqml", rhs = as.double(rhs), afirst = as.double(lower),
           alast = as.double(upper), nscan = as.integer(nscan), tol = as.double(tol),
           maxit = as.integer(maxit), y = as.double(y), mu = as.double(mu),
           idx = as.integer(idx), n = length(y), nmu = length(mu), alpha = 0, iter = 0L,
           PACKAGE = "vestrano")[c("alpha", "iter")]
}

iface_rgfleq3 <- function(y, mu, idx, g, w, rhs = 0, lower = g$alo, upper = g$ahi,
                          nscan = 100L, tol = 1e-8, maxit = 100L, iwarn = 0L) {
  t <- g$tables
  .Fortran("rgfleq3", as.double(rhs), as.double(lower), as.double(upper), as.integer(nscan),
           as.double(tol), as.integer(maxit), as.double(y), as.double(mu), as.integer(idx),
           length(y), length(mu), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm,
           t$tc, t$tm11, t$tm12, t$tm21, t$tm22, t$tv1, t$tv2, rep_len(as.double(w), length(y)),
           as.integer(iwarn), alpha = 0, iter = 0L, PACKAGE = "vestrano")[c("alpha", "iter")]
}

iface_eq1eq2 <- function(alpha, x, y, mu, fac, aux, idx, g, w, iwarn = 0L) {
  t <- g$tables
  n <- length(y)
  r <- .Fortran("eq1eq2", as.double(alpha), as.double(x), as.double(y), as.double(mu),
                as.double(fac), as.double(aux), as.integer(idx), n, length(mu), g$alo, g$ahi,
                g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm, t$tc, t$tm11, t$tm12, t$tm21,
                t$tm22, t$tv1, t$tv2, rep_len(as.double(w), n), wt = double(n), muo = double(n),
                faco = double(n), auxo = double(n), ctr1 = double(n), dctr1 = double(n),
                dwt = double(n), eq1 = 0, eq2 = 0, as.integer(iwarn), stat = 0L,
                PACKAGE = "vestrano")
  r[c("eq1", "eq2", "wt", "muo", "faco", "auxo", "ctr1", "dctr1", "dwt", "stat")]
}

iface_ftitaab <- function(mu, alpha, g, extended = FALSE) {
  t <- g$tables
  if (!extended) {
    return(.Fortran("ftitaab", c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na,
                    g$mgrid, g$nm, t$tc, t$tm11, t$tm12, t$tm21, t$tm22, t$tv1, t$tv2,
                    c = 0, amat = double(4), avec = double(2), stat = 0L, NAOK = TRUE,
                    PACKAGE = "vestrano")[c("c", "amat", "avec", "stat")])
  }
  .Fortran("ftitaabn", c(mu, alpha), g$alo, g$ahi, g$mlo, g$mhi, g$agrid, g$na, g$mgrid, g$nm,
           t$tc, t$tm11, t$tm12, t$tm21, t$tm22, t$tv1, t$tv2, c = 0, c1 = 0, c2 = 0,
           amat = double(4), amat1 = double(4), amat2 = double(4), avec = double(2),
           avec1 = double(2), avec2 = double(2), mnode1 = 0, mnode2 = 0, stat = 0L,
           NAOK = TRUE, PACKAGE = "vestrano")[-(1:16)]
}

# Evaluates expr, muffling and keeping every "vestrano_warning" it raises.
iface_collect <- function(expr) {
  seen <- list()
  value <- withCallingHandlers(expr, vestrano_warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

iface_codes <- function(warnings) vapply(warnings, function(w) w$code, 0L)

# The (label, code) pairs that a direct .Fortran call prints, deduplicated in
# the order printed.
printed_pairs <- function(expr) {
  out <- capture.output(force(expr))
  head <- grep(": warning no$", out)
  pairs <- data.frame(label = substr(out[head], 1, 8),
                      code = as.integer(sub("^\\[1\\] +", "", out[head + 1L])),
                      stringsAsFactors = FALSE)
  pairs <- pairs[!duplicated(pairs), , drop = FALSE]
  rownames(pairs) <- NULL
  pairs
}

# The value of a direct call, with what the routine prints kept off the console.
iface_quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}
