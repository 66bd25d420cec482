# The correction grid: the dispersion and mean axes and the seven tables of
# correction terms (bound, standardising matrix row by row, centring vector)
# that the robust routines interpolate. The routines locate a point from the
# bounds and the node count alone and interpolate with the node values, so
# the nodes must be equally spaced for the two to agree.

correction_table_names <- c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")

# Relative tolerance on the node spacing, as all.equal() uses.
node_spacing_tolerance <- sqrt(.Machine$double.eps)

correction_grid <- function(alpha_nodes, mu_nodes, tables) {
  check_nodes(alpha_nodes, "alpha_nodes")
  check_nodes(mu_nodes, "mu_nodes")
  na <- length(alpha_nodes)
  nm <- length(mu_nodes)
  if (!is.list(tables) || is.null(names(tables)) ||
      !all(correction_table_names %in% names(tables))) {
    stop_arg("'tables' must be a list with elements %s",
             paste(correction_table_names, collapse = ", "))
  }
  tables <- lapply(correction_table_names, function(name) {
    check_table(tables[[name]], sprintf("tables$%s", name), na, nm)
  })
  names(tables) <- correction_table_names
  structure(list(alo = as.double(alpha_nodes[1L]), ahi = as.double(alpha_nodes[na]),
                 mlo = as.double(mu_nodes[1L]), mhi = as.double(mu_nodes[nm]),
                 agrid = as.double(alpha_nodes), na = as.integer(na),
                 mgrid = as.double(mu_nodes), nm = as.integer(nm),
                 tables = tables),
            class = "correction_grid")
}

check_nodes <- function(x, name) {
  if (!is.numeric(x) || length(x) < 2L) {
    stop_arg("'%s' must be a numeric vector of at least 2 nodes", name)
  }
  if (anyNA(x) || !all(is.finite(x))) stop_arg("'%s' must be finite", name)
  steps <- diff(as.double(x))
  if (any(steps <= 0)) stop_arg("'%s' must be increasing", name)
  h <- (x[length(x)] - x[1L]) / (length(x) - 1L)
  if (any(abs(steps - h) > node_spacing_tolerance * h)) {
    stop_arg("'%s' must be equally spaced", name)
  }
  invisible(TRUE)
}

# One table: na x nm (a plain vector of na * nm values is read column by
# column), finite; the bound may not be negative.
check_table <- function(t, name, na, nm) {
  if (!is.numeric(t) || length(t) != na * nm ||
      (!is.null(dim(t)) && !identical(as.integer(dim(t)), c(na, nm)))) {
    stop_arg("'%s' must be a numeric %d x %d matrix", name, na, nm)
  }
  if (anyNA(t) || !all(is.finite(t))) stop_arg("'%s' must be finite", name)
  if (endsWith(name, "$tc") && any(t < 0)) stop_arg("'%s' must be non-negative", name)
  matrix(as.double(t), na, nm)
}

# The wrappers accept only a grid whose parts still agree with each other,
# also after a caller has edited its elements.
check_grid <- function(grid, name = "grid") {
  if (!inherits(grid, "correction_grid")) {
    stop_arg("'%s' must be a correction grid (see correction_grid())", name)
  }
  parts <- c("alo", "ahi", "mlo", "mhi", "agrid", "na", "mgrid", "nm", "tables")
  if (!is.list(grid) || !all(parts %in% names(grid))) {
    stop_arg("'%s' must have the elements %s", name, paste(parts, collapse = ", "))
  }
  check_nodes(grid$agrid, paste0(name, "$agrid"))
  check_nodes(grid$mgrid, paste0(name, "$mgrid"))
  na <- length(grid$agrid)
  nm <- length(grid$mgrid)
  agree <- function(part, value) {
    x <- grid[[part]]
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != value) {
      stop_arg("'%s$%s' does not match the nodes", name, part)
    }
  }
  agree("na", na)
  agree("nm", nm)
  agree("alo", grid$agrid[1L])
  agree("ahi", grid$agrid[na])
  agree("mlo", grid$mgrid[1L])
  agree("mhi", grid$mgrid[nm])
  if (!is.list(grid$tables) || !all(correction_table_names %in% names(grid$tables))) {
    stop_arg("'%s$tables' must be a list with elements %s", name,
             paste(correction_table_names, collapse = ", "))
  }
  tables <- lapply(correction_table_names, function(t) {
    check_table(grid$tables[[t]], sprintf("%s$tables$%s", name, t), na, nm)
  })
  names(tables) <- correction_table_names
  list(alo = as.double(grid$alo), ahi = as.double(grid$ahi),
       mlo = as.double(grid$mlo), mhi = as.double(grid$mhi),
       agrid = as.double(grid$agrid), na = as.integer(na),
       mgrid = as.double(grid$mgrid), nm = as.integer(nm), tables = tables)
}

print.correction_grid <- function(x, ...) {
  cat("Correction grid\n")
  cat(sprintf("  dispersion: %d nodes from %s to %s\n", x$na, format(x$alo), format(x$ahi)))
  cat(sprintf("  mean:       %d nodes from %s to %s\n", x$nm, format(x$mlo), format(x$mhi)))
  cat(sprintf("  tables:     %s\n", paste(names(x$tables), collapse = ", ")))
  invisible(x)
}

summary.correction_grid <- function(object, ...) {
  ranges <- t(vapply(object$tables, range, numeric(2)))
  colnames(ranges) <- c("min", "max")
  structure(list(axes = data.frame(nodes = c(object$na, object$nm),
                                   from = c(object$alo, object$mlo),
                                   to = c(object$ahi, object$mhi),
                                   step = c((object$ahi - object$alo) / (object$na - 1),
                                            (object$mhi - object$mlo) / (object$nm - 1)),
                                   row.names = c("dispersion", "mean")),
                 tables = ranges),
            class = "summary.correction_grid")
}

print.summary.correction_grid <- function(x, ...) {
  cat("Correction grid\n\nAxes:\n")
  print(x$axes, ...)
  cat("\nTable ranges:\n")
  print(x$tables, ...)
  invisible(x)
}
