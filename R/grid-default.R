# The grids the package ships, made by data-raw/default-grid.R: a robust fit
# at a common efficiency needs no build at all.

default_correction_grid <- function() {
  shipped_correction_grid(0.95)
}

# The shipped grid built for this efficiency and weight, or NULL.
shipped_correction_grid <- function(efficiency, weight = "huber") {
  grids <- shipped_grids
  for (g in grids) {
    if (isTRUE(abs(g$target - efficiency) < 1e-12) && identical(grid_weight(g), weight)) return(g)
  }
  NULL
}
