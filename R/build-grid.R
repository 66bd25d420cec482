build_correction_grid <- function(alpha_nodes, mu_nodes, efficiency = 0.95, c = NULL, ...) {
  stop("not implemented yet", call. = FALSE)
}
