# Makes the correction grids that the package ships (R/sysdata.rda), one for
# each weight (Huber-type and biweight) and each of the efficiencies of the
# mean 0.85, 0.90, 0.95 (the default) and 0.99: means 0.005 to 1e4 on a log
# axis of 30 nodes; dispersions from the Poisson limit 0, then 1e-6 to 20 on a
# log axis of 44 nodes (six a decade, so that alpha mu is at most 0.01 at the
# first positive node for every mean of the grid).
# Run from the package root with the package installed:
#   R_LIBS=$PWD/lib Rscript data-raw/default-grid.R
library(vestrano)

alpha_nodes <- c(0, exp(seq(log(1e-6), log(20), length.out = 44)))
alpha_nodes[c(2L, 45L)] <- c(1e-6, 20)
mu_nodes <- exp(seq(log(0.005), log(1e4), length.out = 30))
mu_nodes[c(1L, 30L)] <- c(0.005, 1e4)

builds <- expand.grid(efficiency = c(0.85, 0.90, 0.95, 0.99), weight = c("huber", "biweight"),
                      stringsAsFactors = FALSE)
shipped_grids <- lapply(seq_len(nrow(builds)), function(k) {
  eff <- builds$efficiency[k]
  weight <- builds$weight[k]
  g <- suppressMessages(build_correction_grid(alpha_nodes, mu_nodes, efficiency = eff,
                                              weight = weight, progress = FALSE))
  cat(sprintf("%-8s efficiency %.2f: %d x %d nodes in %.2f s, %d at the floor, c %.4g..%.4g\n",
              weight, eff, length(alpha_nodes), length(mu_nodes), attr(g, "build")$elapsed,
              sum(g$at_floor), min(g$tables$tc), max(g$tables$tc)))
  attr(g, "build") <- NULL
  g
})
save(shipped_grids, file = "R/sysdata.rda", compress = "xz", version = 2)
