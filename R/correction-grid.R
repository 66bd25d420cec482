# The correction grid: the dispersion and mean axes and the seven tables of
# correction terms (bound, standardising matrix row by row, centring vector)
# that the robust routines interpolate. The routines locate a point from the
# bounds and the node count alone and interpolate with the node values, so
# they need equally spaced nodes for the two to agree. A grid itself may have
# any increasing axes (a log-spaced mean axis follows the terms far better at
# small means); it records whether it suits the routines in `uniform`, and
# check_grid() refuses the others before they reach a routine.

correction_table_names <- c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")

# The robustness weights a grid's terms can be made for, in the order of
# their native codes (src/host/weight.h): the Huber-type weight min(1, c/|z|)
# of the library's routines, and Tukey's biweight (1 - |z|^2/c^2)^2 on
# |z| < c, which redescends to 0. The routines know the first only.
weight_kinds <- c("huber", "biweight")

# The weight a grid was made for ("huber" when it does not say) and its code.
grid_weight <- function(grid) {
  w <- grid$weight
  if (is.null(w)) "huber" else w
}
weight_code <- function(weight) match(weight, weight_kinds) - 1L

# Relative tolerance on the node spacing, as all.equal() uses.
node_spacing_tolerance <- sqrt(.Machine$double.eps)

correction_grid <- function(alpha_nodes, mu_nodes, tables) {
  new_correction_grid(alpha_nodes, mu_nodes, tables)
}

# The constructor behind correction_grid() and the builder, which also
# records the efficiencies attained at every node (of the mean, the target's,
# and of the dispersion), which nodes sit at the smallest bound with a
# solution, and the target.
new_correction_grid <- function(alpha_nodes, mu_nodes, tables, efficiency = NULL,
                                at_floor = NULL, target = NA_real_, weight = "huber",
                                efficiency_alpha = NULL) {
  check_axis(alpha_nodes, "alpha_nodes")
  check_axis(mu_nodes, "mu_nodes")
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
  if (is.null(efficiency)) efficiency <- matrix(NA_real_, na, nm)
  if (is.null(efficiency_alpha)) efficiency_alpha <- matrix(NA_real_, na, nm)
  if (is.null(at_floor)) at_floor <- matrix(FALSE, na, nm)
  structure(list(alo = as.double(alpha_nodes[1L]), ahi = as.double(alpha_nodes[na]),
                 mlo = as.double(mu_nodes[1L]), mhi = as.double(mu_nodes[nm]),
                 agrid = as.double(alpha_nodes), na = as.integer(na),
                 mgrid = as.double(mu_nodes), nm = as.integer(nm),
                 tables = tables,
                 efficiency = matrix(as.double(efficiency), na, nm),
                 efficiency_alpha = matrix(as.double(efficiency_alpha), na, nm),
                 at_floor = matrix(as.logical(at_floor), na, nm),
                 target = as.double(target), weight = weight,
                 uniform = equally_spaced(alpha_nodes) && equally_spaced(mu_nodes)),
            class = "correction_grid")
}

# An axis of a grid: at least two finite, strictly increasing nodes.
check_axis <- function(x, name) {
  if (!is.numeric(x) || length(x) < 2L) {
    stop_arg("'%s' must be a numeric vector of at least 2 nodes", name)
  }
  if (anyNA(x) || !all(is.finite(x))) stop_arg("'%s' must be finite", name)
  if (any(diff(as.double(x)) <= 0)) stop_arg("'%s' must be increasing", name)
  invisible(TRUE)
}

equally_spaced <- function(x) {
  steps <- diff(as.double(x))
  h <- (x[length(x)] - x[1L]) / (length(x) - 1L)
  all(abs(steps - h) <= node_spacing_tolerance * h)
}

# An axis as the routines take it: increasing and equally spaced.
check_nodes <- function(x, name) {
  check_axis(x, name)
  if (!equally_spaced(x)) {
    stop_arg("'%s' must be equally spaced: the routines locate points from the bounds alone",
             name)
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
# also after a caller has edited its elements, and whose axes are equally
# spaced, as the registered routines need.
check_grid <- function(grid, name = "grid") {
  g <- grid_parts(grid, name, uniform = TRUE)
  if (g$weight != "huber") {
    stop_arg("'%s' was made for the %s weight; these routines use the Huber-type weight",
             name, g$weight)
  }
  g
}

# The same for the host-side fitting code, which interpolates on any
# increasing axes and takes only tables that the builder can make (the
# routines' wrappers take any tables, to test the routines themselves).
check_any_grid <- function(grid, name = "grid") {
  g <- grid_parts(grid, name, uniform = FALSE)
  check_built_tables(g$tables, name)
  g
}

# What no node of build_correction_grid() has: a bound at or below sqrt(2)
# (E psi psi' = I with |psi| <= c needs c^2 >= 2, and more at every node),
# or a standardising matrix whose diagonal is not positive (A is the
# Cholesky factor of M^-1).
check_built_tables <- function(tables, name) {
  above <- c(tc = sqrt(2), tm11 = 0, tm22 = 0)
  what <- c(tc = "greater than sqrt(2)", tm11 = "positive", tm22 = "positive")
  for (t in names(above)) {
    v <- tables[[t]]
    bad <- !(v > above[[t]])
    if (any(bad)) {
      stop_arg(paste0("'%s$tables$%s' must be %s everywhere: %d of %d values are not ",
                      "(the first %g); such tables do not come from build_correction_grid()"),
               name, t, what[[t]], sum(bad), length(v), v[which(bad)[1L]])
    }
  }
  invisible(TRUE)
}

grid_parts <- function(grid, name, uniform) {
  if (!inherits(grid, "correction_grid")) {
    stop_arg("'%s' must be a correction grid (see correction_grid())", name)
  }
  parts <- c("alo", "ahi", "mlo", "mhi", "agrid", "na", "mgrid", "nm", "tables")
  if (!is.list(grid) || !all(parts %in% names(grid))) {
    stop_arg("'%s' must have the elements %s", name, paste(parts, collapse = ", "))
  }
  axis_check <- if (uniform) check_nodes else check_axis
  axis_check(grid$agrid, paste0(name, "$agrid"))
  axis_check(grid$mgrid, paste0(name, "$mgrid"))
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
  weight <- grid_weight(grid)
  if (!is.character(weight) || length(weight) != 1L || !(weight %in% weight_kinds)) {
    stop_arg("'%s$weight' must be one of %s", name,
             paste0("\"", weight_kinds, "\"", collapse = ", "))
  }
  list(alo = as.double(grid$alo), ahi = as.double(grid$ahi),
       mlo = as.double(grid$mlo), mhi = as.double(grid$mhi),
       agrid = as.double(grid$agrid), na = as.integer(na),
       mgrid = as.double(grid$mgrid), nm = as.integer(nm), tables = tables,
       weight = weight)
}

# How the nodes of an axis are spaced, for print and summary.
axis_spacing <- function(x) {
  if (equally_spaced(x)) return("equal")
  if (all(x > 0) && equally_spaced(log(x))) return("log")
  "other"
}

print.correction_grid <- function(x, ...) {
  cat("Correction grid\n")
  cat(sprintf("  dispersion: %d nodes from %s to %s (%s spacing)\n", x$na, format(x$alo),
              format(x$ahi), axis_spacing(x$agrid)))
  cat(sprintf("  mean:       %d nodes from %s to %s (%s spacing)\n", x$nm, format(x$mlo),
              format(x$mhi), axis_spacing(x$mgrid)))
  cat(sprintf("  tables:     %s\n", paste(names(x$tables), collapse = ", ")))
  if (is.numeric(x$target) && length(x$target) == 1L && !is.na(x$target)) {
    cat(sprintf("  efficiency: target %s, %d of %d nodes at the smallest bound with a solution\n",
                format(x$target), sum(x$at_floor), length(x$at_floor)))
  }
  invisible(x)
}

summary.correction_grid <- function(object, ...) {
  ranges <- t(vapply(object$tables, range, numeric(2)))
  colnames(ranges) <- c("min", "max")
  structure(list(axes = data.frame(nodes = c(object$na, object$nm),
                                   from = c(object$alo, object$mlo),
                                   to = c(object$ahi, object$mhi),
                                   step = c(axis_step(object$agrid), axis_step(object$mgrid)),
                                   spacing = c(axis_spacing(object$agrid),
                                               axis_spacing(object$mgrid)),
                                   row.names = c("dispersion", "mean")),
                 tables = ranges),
            class = "summary.correction_grid")
}

# The node spacing of an equally spaced axis, the ratio of a log-spaced one
# is not a step: NA for all but the first.
axis_step <- function(x) {
  if (equally_spaced(x)) (x[length(x)] - x[1L]) / (length(x) - 1) else NA_real_
}

print.summary.correction_grid <- function(x, ...) {
  cat("Correction grid\n\nAxes:\n")
  print(x$axes, ...)
  cat("\nTable ranges:\n")
  print(x$tables, ...)
  invisible(x)
}
