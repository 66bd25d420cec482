# Makes the correction grid that the package ships (R/sysdata.rda): means
# 0.005 to 1e4 on a log axis of 30 nodes, dispersions 0.01 to 20 on a log
# axis of 20 nodes, efficiency 0.95. Run from the package root with the
# package installed:
#   R_LIBS=$PWD/lib Rscript data-raw/default-grid.R
library(vestrano)

default_alpha_nodes <- exp(seq(log(0.01), log(20), length.out = 20))
default_mu_nodes <- exp(seq(log(0.005), log(1e4), length.out = 30))

default_grid <- build_correction_grid(default_alpha_nodes, default_mu_nodes,
                                      efficiency = 0.95, progress = FALSE)
cat(sprintf("built %d x %d nodes in %.2f s\n", length(default_alpha_nodes),
            length(default_mu_nodes), attr(default_grid, "build")$elapsed))
attr(default_grid, "build") <- NULL
save(default_grid, file = "R/sysdata.rda", compress = "gzip", version = 2)
