# Both layouts of the rows: shared by about ten observations each (make_data) and one row per
# observation, as in a regression (make_regression_data: nmu = n, idx = 1..n). For eqalpha, the
# ML sum and eq1eq2, the routine's own work per observation beside the minimal loop that does the
# same per-row work, row lookups and logarithms included (minimal.h), and, for eqalpha, the
# vectorised pure-R function; each cell's contenders run interleaved. The goals of the
# one-row-per-observation layout (n >= 1e5) are added to the goal table.

per_obs <- function(t, n) t / n
layout_rows <- list()
layouts <- c(shared = "shared rows", regression = "one row per observation")

for (layout in names(layouts)) for (scale in mean_scales) for (n in sizes) {
  d <- if (layout == "shared") dataset(n, scale) else regression_dataset(n, scale)
  g <- grid_for(scale)
  sums <- minimal_sums(d)
  rounds <- rounds_for(n)
  same <- c(
    eqalpha = identical(call_eqalpha$direct(d, g), call_minimal_lookup$eqalpha(d, g, sums)),
    ml = identical(call_eqalfaml$direct(d), call_minimal_lookup$ml(d, sums)),
    eq1eq2 = identical(unname(call_eq1eq2$direct(d, g)),
                       unname(call_minimal_lookup$eq1eq2(d, g, sums))))
  te <- interleaved(function() call_eqalpha$direct(d, g),
                    function() call_minimal_lookup$eqalpha(d, g, sums), rounds,
                    fortran = function() call_eqalpha$fortran(d, g),
                    pure_r = function() r_robust_f(true_alpha, d$y, d$mu, d$idx, d$w, g))
  tm <- interleaved(function() call_eqalfaml$direct(d),
                    function() call_minimal_lookup$ml(d, sums), rounds)
  tj <- interleaved(function() call_eq1eq2$direct(d, g),
                    function() call_minimal_lookup$eq1eq2(d, g, sums), rounds,
                    fortran = function() call_eq1eq2$fortran(d, g))
  row <- function(routine, t, same) {
    data.frame(layout = layouts[[layout]], routine = routine, n = n, mean = scale,
               bridge = t[["a"]], fortran = if ("fortran" %in% names(t)) t[["fortran"]] else NA,
               minimal = t[["b"]], pure_r = if ("pure_r" %in% names(t)) t[["pure_r"]] else NA,
               identical = same, stringsAsFactors = FALSE)
  }
  layout_rows[[length(layout_rows) + 1]] <- rbind(row("eqalpha", te, same[["eqalpha"]]),
                                                  row("ML sum (eqalfaml)", tm, same[["ml"]]),
                                                  row("eq1eq2", tj, same[["eq1eq2"]]))
  cat(sprintf("  %-24s n = %-7s mean = %-5s eqalpha %.3g ns/obs (minimal %.3g, pure R %.3g), ML %.3g (%.3g), eq1eq2 %.3g (%.3g)\n",
              layouts[[layout]], format(n, scientific = TRUE), scale, 1e9 * te[["a"]] / n,
              1e9 * te[["b"]] / n, 1e9 * te[["pure_r"]] / n, 1e9 * tm[["a"]] / n,
              1e9 * tm[["b"]] / n, 1e9 * tj[["a"]] / n, 1e9 * tj[["b"]] / n))
  if (layout == "regression" && n >= 1e5) {
    add_goal("eqalpha vs vectorised pure R, one row per observation", n, scale,
             "eqalpha (.Fortran)", "pure R", pick(te, "fortran", "pure_r"), 15)
    for (r in list(list("eqalpha", te), list("ML sum (eqalfaml)", tm), list("eq1eq2", tj))) {
      add_goal(paste(r[[1]], "within 1.5x of the minimal loop, one row per observation"), n,
               scale, "minimal loop", paste(r[[1]], "(bridge)"), pick(r[[2]], "b", "a"), 1.5,
               at_most = TRUE)
    }
  }
}
results$layouts <- do.call(rbind, layout_rows)

# The solves in the one-row-per-observation layout: rgfleq3 against the same scan and regula
# falsi written in R over the vectorised function, and the R function nb_dispersion_ml() with its
# defaults against MASS::theta.ml (the goal asks for convergence in every cell too).
for (scale in mean_scales) for (n in sizes[sizes >= 1e5]) {
  d <- regression_dataset(n, scale)
  g <- grid_for(scale)
  lib <- call_rgfleq3$fortran(d, g)
  ref <- r_robust_scan_solve(d, g)
  t <- interleaved(function() call_rgfleq3$fortran(d, g), function() r_robust_scan_solve(d, g),
                   if (n >= 1e6) 2 else 3, warm = FALSE)
  add_goal("rgfleq3 vs pure R with the same scan, one row per observation", n, scale,
           "rgfleq3 (.Fortran)", "pure R scan", t, 15,
           note = sprintf("roots %.10g / %.10g, updates %d / %d", lib[[1]], ref[["alpha"]],
                          as.integer(lib[[2]]), as.integer(ref[["iter"]])))
  fit <- suppressWarnings(nb_dispersion_ml(d$y, d$mu))
  t <- interleaved(function() suppressWarnings(nb_dispersion_ml(d$y, d$mu)),
                   function() theta_ml(d), if (n >= 1e6) 3 else 5, warm = FALSE)
  add_goal("nb_dispersion_ml() defaults vs MASS::theta.ml, one row per observation", n, scale,
           "nb_dispersion_ml", "theta.ml", t, 3, ok = identical(fit$status, "converged"),
           note = sprintf("status %s after %d updates", fit$status, as.integer(fit$iter)))
}
