# Argument checks shared by the wrappers. Each check stops with a message that
# quotes the argument's name and says what is wrong, and returns the value in
# the storage mode the native routines take, so that nothing the routines
# would misread (a missing value, a wrong length, an index outside its rows)
# ever reaches them.

stop_arg <- function(fmt, ...) {
  stop(sprintf(fmt, ...), call. = FALSE)
}

# A numeric vector without missing values; finite unless told otherwise.
check_real <- function(x, name, finite = TRUE) {
  # df["col"] is a one-column data frame, a list: point at the column itself.
  if (is.data.frame(x)) {
    stop_arg("'%s' must be a numeric vector, not a data frame: take the column with $ or [[ ]]",
             name)
  }
  # A bare NA is logical: report it as the missing value it is.
  if (is.logical(x) && all(is.na(x))) x <- as.double(x)
  if (!is.numeric(x)) stop_arg("'%s' must be numeric", name)
  # A missing value is not finite either: one pass in the common case.
  if (!finite || !all(is.finite(x))) {
    if (anyNA(x)) stop_arg("'%s' must not contain missing values", name)
    if (finite) stop_arg("'%s' must be finite", name)
  }
  as.double(x)
}

check_scalar <- function(x, name, finite = TRUE) {
  if (length(x) != 1L) stop_arg("'%s' must be a single number", name)
  check_real(x, name, finite = finite)
}

# A whole number that fits a 32-bit integer, at least `min`.
check_count <- function(x, name, min) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) ||
      x != trunc(x) || abs(x) > .Machine$integer.max) {
    stop_arg("'%s' must be a single whole number", name)
  }
  if (x < min) stop_arg("'%s' must be at least %d", name, min)
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) stop_arg("'%s' must be TRUE or FALSE", name)
  x
}

# Counts: finite and non-negative. Counts that are not whole numbers are
# taken as they are; noninteger_counts() warns about them.
check_counts <- function(y, name = "y") {
  y <- check_real(y, name)
  if (length(y) && min(y) < 0) stop_arg("'%s' must be non-negative", name)
  y
}

# A solver needs at least one count: without any, its equation is -rhs at
# every dispersion and there is nothing to estimate.
check_some_counts <- function(n, name = "y") {
  if (n == 0L) stop_arg("'%s' must hold at least one count", name)
  invisible(n)
}

# The mean-dispersion pair is alpha (variance mu + alpha mu^2); MASS and
# dnbinom() use theta = size = 1/alpha. The R functions take `...` only to
# refuse what it catches, naming the argument, with a hint for those two.
check_dots <- function(...) {
  given <- names(list(...))
  if (...length() == 0L) return(invisible(TRUE))
  if (is.null(given)) given <- rep("", ...length())
  mixed <- given[given %in% c("theta", "size")]
  if (length(mixed)) {
    stop_arg("'%s' is not an argument: give the dispersion as alpha = 1/%s", mixed[1L],
             mixed[1L])
  }
  named <- given[nzchar(given)]
  if (length(named)) stop_arg("'%s' is not an argument", named[1L])
  stop_arg("too many arguments given by position")
}

check_means <- function(mu, name = "mu") {
  mu <- check_real(mu, name)
  if (length(mu) && min(mu) <= 0) stop_arg("'%s' must be positive", name)
  mu
}

# A dispersion at which scores are evaluated: finite and non-negative (at 0
# the dispersion score is not a number and the routines store 0).
check_dispersion <- function(alpha, name = "alpha", scalar = TRUE) {
  alpha <- if (scalar) check_scalar(alpha, name) else check_real(alpha, name)
  if (any(alpha < 0)) stop_arg("'%s' must be non-negative", name)
  alpha
}

# A per-observation value given once for all or once per observation.
recycle_to <- function(x, n, name, along = "y") {
  if (length(x) != 1L && length(x) != n) {
    stop_arg("'%s' must have length 1 or length(%s)", name, along)
  }
  rep_len(x, n)
}

check_weights <- function(w, n, name = "w") {
  w <- check_real(w, name)
  if (any(w < 0)) stop_arg("'%s' must be non-negative", name)
  recycle_to(w, n, name)
}

# Observations and their rows of means. With idx NULL each observation is its
# own row (mu of length(y)), or all share the one mean given; otherwise mu
# holds the rows and idx (1-based) names each observation's row. Returns the
# counts, the means, the row index of every observation and the two counts.
check_rows <- function(y, mu, idx) {
  y <- check_counts(y)
  mu <- check_means(mu)
  n <- length(y)
  if (is.null(idx)) {
    if (length(mu) == n) {
      idx <- seq_len(n)
    } else if (length(mu) == 1L) {
      idx <- rep.int(1L, n)
    } else {
      stop_arg("'mu' must have length 1 or length(y) when 'idx' is NULL")
    }
  } else {
    if (!is.numeric(idx)) stop_arg("'idx' must be numeric")
    if (length(idx) != n) stop_arg("'idx' must have length(y) elements")
    if (anyNA(idx)) stop_arg("'idx' must not contain missing values")
    if (any(idx != trunc(idx))) stop_arg("'idx' must hold whole numbers")
    if (any(idx < 1 | idx > length(mu))) stop_arg("'idx' must lie in 1..length(mu)")
  }
  list(y = y, mu = mu, idx = as.integer(idx), n = length(y), nmu = length(mu))
}

# A per-row value given once for all rows or once per row.
check_row_values <- function(x, nmu, name) {
  x <- check_real(x, name)
  recycle_to(x, nmu, name, along = "mu")
}
