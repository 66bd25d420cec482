# The correction grid: the dispersion and mean axes and the seven tables of
# correction terms (bound, standardising matrix row by row, centring vector)
# that the robust routines interpolate.

correction_table_names <- c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")

#' Correction grid
#'
#' @param alpha_nodes increasing, equally spaced dispersion nodes (at least 2)
#' @param mu_nodes increasing, equally spaced mean nodes (at least 2)
#' @param tables a list of the seven length(alpha_nodes) x length(mu_nodes)
#'   matrices named tc, tm11, tm12, tm21, tm22, tv1, tv2
#' @noRd
correction_grid <- function(alpha_nodes, mu_nodes, tables) {
  check_nodes(alpha_nodes, "alpha_nodes")
  check_nodes(mu_nodes, "mu_nodes")
  if (!is.list(tables) || !all(correction_table_names %in% names(tables))) {
    stop("'tables' must be a list with elements ",
         paste(correction_table_names, collapse = ", "), call. = FALSE)
  }
  na <- length(alpha_nodes)
  nm <- length(mu_nodes)
  tables <- lapply(correction_table_names, function(nm_) {
    t <- tables[[nm_]]
    if (!is.numeric(t) || length(t) != na * nm) {
      stop(sprintf("'tables$%s' must be a numeric %d x %d matrix", nm_, na, nm), call. = FALSE)
    }
    if (anyNA(t)) stop(sprintf("'tables$%s' must not contain missing values", nm_), call. = FALSE)
    matrix(as.double(t), na, nm)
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
    stop(sprintf("'%s' must be a numeric vector of at least 2 nodes", name), call. = FALSE)
  }
  if (anyNA(x) || any(!is.finite(x))) stop(sprintf("'%s' must be finite", name), call. = FALSE)
  if (any(diff(x) <= 0)) stop(sprintf("'%s' must be increasing", name), call. = FALSE)
  invisible(TRUE)
}
