# Fixtures for the tests of the R interface: small correction grids, data, and
# a collector of the warnings a call raises. The direct calls of the routines
# that the R functions are compared with are those of helper-robust.R and
# helper-tables.R.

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
