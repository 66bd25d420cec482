# The goal comparisons again, this time interleaved: the two contenders run
# alternately, round after round, on the same data, and each one's median over
# the rounds is taken, so that a change in the machine's load hits both alike.
# With warm = TRUE each timed call follows an untimed one of the same kind, so
# that neither starts with caches the other has just filled with its own data.
# Further contenders (c, ...) run in the same rounds.
interleaved <- function(a, b, rounds, warm = TRUE, ...) {
  fns <- c(list(a = a, b = b), list(...))
  once <- function(f) {
    if (warm) f()
    t0 <- bench::hires_time()
    f()
    bench::hires_time() - t0
  }
  times <- matrix(0, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (i in seq_len(rounds)) for (k in names(fns)) times[i, k] <- once(fns[[k]])
  structure(apply(times, 2, median), best = apply(times, 2, min))
}
rounds_for <- function(n) if (n >= 1e6) 3 else if (n >= 1e5) 5 else 21

goal_rows <- list()
# ratio = time of b / time of a (medians); the goal is ratio >= target, or
# ratio <= target when at_most. best_ratio is the same from the fastest rounds,
# the steadier figure when other work on the machine slows some rounds down.
add_goal <- function(goal, n, scale, a_name, b_name, t, target, at_most = FALSE,
                     note = "") {
  ratio <- t[["b"]] / t[["a"]]
  best <- attr(t, "best")
  goal_rows[[length(goal_rows) + 1]] <<- data.frame(
    goal = goal, n = n, mean = scale, a = a_name, b = b_name, a_time = t[["a"]],
    b_time = t[["b"]], ratio = ratio, best_ratio = best[["b"]] / best[["a"]],
    target = target, at_most = at_most,
    pass = if (at_most) ratio <= target else ratio >= target, note = note,
    stringsAsFactors = FALSE)
}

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
