# Makes the correction grid that the package ships (R/sysdata.rda): means
# 0.005 to 1e4 on a log axis, dispersions 0.01 to 20 on a log axis,
# efficiency 0.95. Run from the package root with the package installed:
#   R_LIBS=$PWD/lib Rscript data-raw/default-grid.R
library(vestrano)

default_alpha_nodes <- exp(seq(log(0.01), log(20), length.out = 8))
default_mu_nodes <- exp(seq(log(0.05), log(1e4), length.out = 12))

default_grid <- build_correction_grid(default_alpha_nodes, default_mu_nodes,
                                      efficiency = 0.95, progress = FALSE)
attr(default_grid, "build") <- NULL
save(default_grid, file = "R/sysdata.rda", compress = "xz", version = 2)
