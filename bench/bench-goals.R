# The goal comparisons of the shared-row layout (those of the one-row-per-observation layout
# come from bench-layouts.R), interleaved as `interleaved()` in common.R runs them.
big <- sizes[sizes >= 1e5]
for (scale in mean_scales) for (n in big) {
  d <- dataset(n, scale)
  t <- interleaved(function() call_rgfleqml$fortran(d), function() theta_ml(d), rounds_for(n),
                   warm = FALSE)
  add_goal("ML solve vs MASS::theta.ml", n, scale, "rgfleqml", "theta.ml", t, 3)
}
for (scale in mean_scales) for (n in big) {
  d <- dataset(n, scale)
  g <- grid_for(scale)
  t <- interleaved(function() call_rgfleq3$fortran(d, g), function() r_robust_solve(d, g),
                   if (n >= 1e6) 2 else 3, warm = FALSE)
  add_goal("robust solve vs pure-R uniroot", n, scale, "rgfleq3", "pure R", t, 10)
}
# The minimal loop runs in the same rounds: plain / minimal is the ratio that
# no implementation of the scores and weights could beat.
for (n in sizes[sizes <= 1e5]) {
  d <- dataset(n, 1000)
  g <- grid_for(1000)
  mi <- minimal_inputs(d, g)
  t <- interleaved(function() call_eqalpha$direct(d, g), function() call_eqalpha$plain(d, g),
                   if (n >= 1e5) 3 else 9, warm = n < 1e5, c = function() call_minimal(d, mi))
  add_goal("eqalpha vs plain per-count, mean 1000", n, 1000, "eqalpha", "plain", t, 100,
           note = sprintf("plain / minimal loop %.3gx", t[["b"]] / t[["c"]]))
}
local({
  n <- max(sizes)
  d <- dataset(n, 50)
  g <- grid_for(50)
  mi <- minimal_inputs(d, g)
  t <- interleaved(function() call_minimal(d, mi), function() call_eqalpha$direct(d, g), 9,
                   warm = FALSE)
  add_goal("eqalpha within 2x of the minimal loop, mean 50", n, 50, "minimal loop",
           "eqalpha (bridge)", t, 2, at_most = TRUE)
  t <- interleaved(function() call_minimal(d, mi), function() call_eqalpha$fortran(d, g), 9,
                   warm = FALSE)
  add_goal("eqalpha within 2x of the minimal loop, mean 50", n, 50, "minimal loop",
           "eqalpha (.Fortran)", t, 2, at_most = TRUE)
})
results$goals <- do.call(rbind, goal_rows)
