# The grid the package ships, made by data-raw/default-grid.R: a first robust
# fit needs no build at all.

default_correction_grid <- function() {
  default_grid
}
